// The few mbed TLS calls of the signature check, taken from the library when the first key is read.
// The applets and every run on a board without trusted keys start without the library in memory.
#pragma once

#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/version.h>

// The library's versioned name, as Debian's package of this mbed TLS release installs it.
#if MBEDTLS_VERSION_NUMBER >= 0x021C0000 && MBEDTLS_VERSION_NUMBER < 0x03000000
#define PKG_MBED_LIBRARY "libmbedcrypto.so.7"
#else
#error "the versioned name of this mbed TLS release's crypto library is not known here"
#endif

struct PKG_MBED_API_S {
    void (*pfnSha256Init)(mbedtls_sha256_context*);
    void (*pfnSha256Free)(mbedtls_sha256_context*);
    int (*pfnSha256Starts)(mbedtls_sha256_context*, int);
    int (*pfnSha256Update)(mbedtls_sha256_context*, const unsigned char*, size_t);
    int (*pfnSha256Finish)(mbedtls_sha256_context*, unsigned char*);
    int (*pfnSha256)(const unsigned char*, size_t, unsigned char*, int);
    void (*pfnPkInit)(mbedtls_pk_context*);
    void (*pfnPkFree)(mbedtls_pk_context*);
    int (*pfnPkCanDo)(const mbedtls_pk_context*, mbedtls_pk_type_t);
    int (*pfnPkParsePublicKey)(mbedtls_pk_context*, const unsigned char*, size_t);
    int (*pfnPkParsePublicKeyfile)(mbedtls_pk_context*, const char*);
    int (*pfnPkVerify)(mbedtls_pk_context*, mbedtls_md_type_t, const unsigned char*, size_t,
                       const unsigned char*, size_t);
    int (*pfnPkWritePubkeyDer)(mbedtls_pk_context*, unsigned char*, size_t);
};

// The calls of the library, loaded on the first call and kept for the rest of the run. Without the
// library (the reason logged once) the calls are stand-ins that refuse every key and every
// signature and hash nothing, so that a board with trusted keys then installs nothing.
const PKG_MBED_API_S& PKG_Mbed();
// Whether the library itself serves the calls; false when it or one of its calls is missing.
bool PKG_MbedLoaded();
