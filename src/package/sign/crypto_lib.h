// The few OpenSSL libcrypto calls of the signature check, taken from the library when the first key is
// read. The applets and every run on a board without trusted keys start without the library in memory.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>

// The library's versioned name, as the board's OpenSSL 3 package (libcurl's own dependency) installs it.
#if OPENSSL_VERSION_MAJOR == 3
#define PKG_CRYPTO_LIBRARY "libcrypto.so.3"
#else
#error "the versioned name of this OpenSSL release's libcrypto is not known here"
#endif

struct PKG_CRYPTO_API_S {
    int (*pfnInitCrypto)(uint64_t, const OPENSSL_INIT_SETTINGS*);
    const EVP_MD* (*pfnSha256)();
    EVP_MD_CTX* (*pfnMdCtxNew)();
    void (*pfnMdCtxFree)(EVP_MD_CTX*);
    int (*pfnDigestInit)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
    int (*pfnDigestUpdate)(EVP_MD_CTX*, const void*, size_t);
    int (*pfnDigestFinal)(EVP_MD_CTX*, unsigned char*, unsigned int*);
    int (*pfnDigest)(const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*);
    BIO* (*pfnBioNewFile)(const char*, const char*);
    int (*pfnBioFree)(BIO*);
    EVP_PKEY* (*pfnPemReadPubkey)(BIO*, EVP_PKEY**, pem_password_cb*, void*);
    EVP_PKEY* (*pfnD2iPubkey)(EVP_PKEY**, const unsigned char**, long);
    int (*pfnI2dPubkey)(const EVP_PKEY*, unsigned char**);
    void (*pfnPkeyFree)(EVP_PKEY*);
    int (*pfnPkeyGetBaseId)(const EVP_PKEY*);
    int (*pfnPkeyGetGroupName)(const EVP_PKEY*, char*, size_t, size_t*);
    int (*pfnPkeySetUtf8Param)(EVP_PKEY*, const char*, const char*);
    EVP_PKEY_CTX* (*pfnPkeyCtxNew)(EVP_PKEY*, ENGINE*);
    void (*pfnPkeyCtxFree)(EVP_PKEY_CTX*);
    int (*pfnVerifyInit)(EVP_PKEY_CTX*);
    int (*pfnSetSignatureMd)(EVP_PKEY_CTX*, const EVP_MD*);
    int (*pfnVerify)(EVP_PKEY_CTX*, const unsigned char*, size_t, const unsigned char*, size_t);
};

// The calls of the library, loaded on the first call and kept for the rest of the run; nullptr (the
// reason logged once) when the library or one of its calls is missing: a board with trusted keys then
// installs nothing.
const PKG_CRYPTO_API_S* PKG_Crypto();
// For the updater's check on the board, called before the first PKG_Crypto: the library is then set up
// without an OpenSSL configuration file. The board has none of the updater's, and a file there must not
// change what the check loads or accepts. Once the library is set up (by PKG_Crypto, or by libcurl in a
// run that downloaded, which reads the system's file) it changes nothing.
void PKG_CryptoWithoutConfig();
