// The few OpenSSL libcrypto calls of the signature check, taken from the library when the first key is read.
#include "package/sign/crypto_lib.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "runtime/library.h"

namespace {

// The call pszName into *ppfn, whose type must be the one that the headers declare (T).
template <typename T>
bool Find(const UPDATE_Library& lib, const char* pszName, T* ppfn) {
    return lib.Find(pszName, ppfn);
}
#define UPDATE_CRYPTO_FIND(NAME, MEMBER) Find<decltype(&NAME)>(lib, #NAME, &stApi.MEMBER)

const PKG_CRYPTO_API_S* Load() {
    UPDATE_Library lib(PKG_CRYPTO_LIBRARY);
    static PKG_CRYPTO_API_S stApi;
    const bool bAll =
        UPDATE_CRYPTO_FIND(EVP_sha256, pfnSha256) && UPDATE_CRYPTO_FIND(EVP_MD_CTX_new, pfnMdCtxNew) &&
        UPDATE_CRYPTO_FIND(EVP_MD_CTX_free, pfnMdCtxFree) &&
        UPDATE_CRYPTO_FIND(EVP_DigestInit_ex, pfnDigestInit) &&
        UPDATE_CRYPTO_FIND(EVP_DigestUpdate, pfnDigestUpdate) &&
        UPDATE_CRYPTO_FIND(EVP_DigestFinal_ex, pfnDigestFinal) && UPDATE_CRYPTO_FIND(EVP_Digest, pfnDigest) &&
        UPDATE_CRYPTO_FIND(BIO_new_mem_buf, pfnBioNewMemBuf) && UPDATE_CRYPTO_FIND(BIO_free, pfnBioFree) &&
        UPDATE_CRYPTO_FIND(PEM_read_bio_PUBKEY, pfnPemReadPubkey) &&
        UPDATE_CRYPTO_FIND(d2i_PUBKEY, pfnD2iPubkey) && UPDATE_CRYPTO_FIND(i2d_PUBKEY, pfnI2dPubkey) &&
        UPDATE_CRYPTO_FIND(EVP_PKEY_free, pfnPkeyFree) &&
        UPDATE_CRYPTO_FIND(EVP_PKEY_get_base_id, pfnPkeyGetBaseId) &&
        UPDATE_CRYPTO_FIND(EVP_PKEY_get_group_name, pfnPkeyGetGroupName) &&
        UPDATE_CRYPTO_FIND(EVP_PKEY_set_utf8_string_param, pfnPkeySetUtf8Param) &&
        UPDATE_CRYPTO_FIND(EVP_PKEY_CTX_new, pfnPkeyCtxNew) &&
        UPDATE_CRYPTO_FIND(EVP_PKEY_CTX_free, pfnPkeyCtxFree) &&
        UPDATE_CRYPTO_FIND(EVP_PKEY_verify_init, pfnVerifyInit) &&
        UPDATE_CRYPTO_FIND(EVP_PKEY_CTX_set_signature_md, pfnSetSignatureMd) &&
        UPDATE_CRYPTO_FIND(EVP_PKEY_verify, pfnVerify);
    if (!bAll) {
        return nullptr;
    }
    lib.Keep();
    return &stApi;
}

}  // namespace

const PKG_CRYPTO_API_S* PKG_Crypto() {
    static const PKG_CRYPTO_API_S* const pstApi = Load();
    return pstApi;
}
