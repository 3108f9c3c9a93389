// The few mbed TLS calls of the signature check, taken from the library when the first key is read.
#include "package/sign/mbed_lib.h"

#include <cstring>

#include "runtime/library.h"

namespace {

// Stand-ins while the library is missing: nothing parses, verifies or hashes.
void NoSha256Init(mbedtls_sha256_context* p) {
    // PKG_Sha256 runs this over an uninitialised ctx, so the context holds defined bytes even when
    // nothing will hash into it.
    memset(p, 0, sizeof *p);
}
void NoSha256Free(mbedtls_sha256_context*) {}
int NoSha256Starts(mbedtls_sha256_context*, int) {
    return MBEDTLS_ERR_SHA256_BAD_INPUT_DATA;
}
int NoSha256Update(mbedtls_sha256_context*, const unsigned char*, size_t) {
    return MBEDTLS_ERR_SHA256_BAD_INPUT_DATA;
}
int NoSha256Finish(mbedtls_sha256_context*, unsigned char* pucOut) {
    // PKG_Sha256::Finish drops the status, so the 32 digest bytes are cleared here; otherwise its
    // caller would go on with whatever the buffer held before.
    memset(pucOut, 0, 32);
    return MBEDTLS_ERR_SHA256_BAD_INPUT_DATA;
}
int NoSha256(const unsigned char*, size_t, unsigned char* pucOut, int) {
    memset(pucOut, 0, 32);
    return MBEDTLS_ERR_SHA256_BAD_INPUT_DATA;
}
void NoPkInit(mbedtls_pk_context* p) {
    memset(p, 0, sizeof *p);
}
void NoPkFree(mbedtls_pk_context*) {}
int NoPkCanDo(const mbedtls_pk_context*, mbedtls_pk_type_t) {
    // Here 0 means "cannot do", unlike the calls around it where 0 is success.
    return 0;
}
int NoPkParsePublicKey(mbedtls_pk_context*, const unsigned char*, size_t) {
    return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
}
int NoPkParsePublicKeyfile(mbedtls_pk_context*, const char*) {
    return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
}
int NoPkVerify(mbedtls_pk_context*, mbedtls_md_type_t, const unsigned char*, size_t, const unsigned char*,
               size_t) {
    return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
}
int NoPkWritePubkeyDer(mbedtls_pk_context*, unsigned char*, size_t) {
    // The real call returns the number of bytes written, so a negative code cannot be taken for a
    // length.
    return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
}

// Filled by position, so the order must follow the fields of PKG_MBED_API_S. An init and a free of
// the same context share one type, and swapping them would still compile.
const PKG_MBED_API_S kMissing = {
    NoSha256Init,      NoSha256Free, NoSha256Starts, NoSha256Update,     NoSha256Finish,         NoSha256,
    NoPkInit,          NoPkFree,     NoPkCanDo,      NoPkParsePublicKey, NoPkParsePublicKeyfile, NoPkVerify,
    NoPkWritePubkeyDer};

const PKG_MBED_API_S* Load() {
    UPDATE_Library lib(PKG_MBED_LIBRARY);
    static PKG_MBED_API_S stApi;
    // The first name not found ends the chain and leaves stApi partly filled, which is why its
    // address is returned only when all were found. The _ret names are the mbed TLS 2 variants
    // that return a status.
    const bool bAll =
        lib.Find("mbedtls_sha256_init", &stApi.pfnSha256Init) &&
        lib.Find("mbedtls_sha256_free", &stApi.pfnSha256Free) &&
        lib.Find("mbedtls_sha256_starts_ret", &stApi.pfnSha256Starts) &&
        lib.Find("mbedtls_sha256_update_ret", &stApi.pfnSha256Update) &&
        lib.Find("mbedtls_sha256_finish_ret", &stApi.pfnSha256Finish) &&
        lib.Find("mbedtls_sha256_ret", &stApi.pfnSha256) && lib.Find("mbedtls_pk_init", &stApi.pfnPkInit) &&
        lib.Find("mbedtls_pk_free", &stApi.pfnPkFree) && lib.Find("mbedtls_pk_can_do", &stApi.pfnPkCanDo) &&
        lib.Find("mbedtls_pk_parse_public_key", &stApi.pfnPkParsePublicKey) &&
        lib.Find("mbedtls_pk_parse_public_keyfile", &stApi.pfnPkParsePublicKeyfile) &&
        lib.Find("mbedtls_pk_verify", &stApi.pfnPkVerify) &&
        lib.Find("mbedtls_pk_write_pubkey_der", &stApi.pfnPkWritePubkeyDer);
    if (!bAll) {
        return nullptr;
    }
    // The pointers in stApi lead into the library, so it has to stay loaded after lib goes out of
    // scope.
    lib.Keep();
    return &stApi;
}

const PKG_MBED_API_S* Loaded() {
    // Load runs once, even with several threads calling first, and a failure is remembered too: a
    // missing library is not looked for again.
    static const PKG_MBED_API_S* const pstApi = Load();
    return pstApi;
}

}  // namespace

const PKG_MBED_API_S& PKG_Mbed() {
    const PKG_MBED_API_S* pstApi = Loaded();
    return pstApi != nullptr ? *pstApi : kMissing;
}

bool PKG_MbedLoaded() {
    return Loaded() != nullptr;
}
