// The few mbed TLS pieces that the package check and the package tool's signer share.
#pragma once

#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/sign/mbed_lib.h"

// An mbed TLS key, freed when it goes out of scope.
struct PKG_PkContext {
    mbedtls_pk_context ctx;
    PKG_PkContext() { PKG_Mbed().pfnPkInit(&ctx); }
    ~PKG_PkContext() { PKG_Mbed().pfnPkFree(&ctx); }
    PKG_PkContext(const PKG_PkContext&) = delete;
    PKG_PkContext& operator=(const PKG_PkContext&) = delete;
};

// A running SHA-256.
struct PKG_Sha256 {
    mbedtls_sha256_context ctx;
    PKG_Sha256() {
        PKG_Mbed().pfnSha256Init(&ctx);
        PKG_Mbed().pfnSha256Starts(&ctx, 0);
    }
    ~PKG_Sha256() { PKG_Mbed().pfnSha256Free(&ctx); }
    PKG_Sha256(const PKG_Sha256&) = delete;
    PKG_Sha256& operator=(const PKG_Sha256&) = delete;
    void Update(const void* p, size_t n) {
        PKG_Mbed().pfnSha256Update(&ctx, static_cast<const unsigned char*>(p), n);
    }
    void Finish(uint8_t* pucOut) { PKG_Mbed().pfnSha256Finish(&ctx, pucOut); }
};

// True for an EC key on the P-256 curve.
bool PKG_IsP256(mbedtls_pk_context* pk);
// DER of the public half of pk (SubjectPublicKeyInfo): 0, or -1.
int PKG_PublicDer(mbedtls_pk_context* pk, std::vector<uint8_t>* pvecDer);
