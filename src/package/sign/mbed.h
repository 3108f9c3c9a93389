// The few mbed TLS pieces that the package check and the package tool's signer share.
#pragma once

#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// An mbed TLS key, freed when it goes out of scope.
struct PKG_PkContext {
    mbedtls_pk_context ctx;
    PKG_PkContext() { mbedtls_pk_init(&ctx); }
    ~PKG_PkContext() { mbedtls_pk_free(&ctx); }
    PKG_PkContext(const PKG_PkContext&) = delete;
    PKG_PkContext& operator=(const PKG_PkContext&) = delete;
};

// A running SHA-256.
struct PKG_Sha256 {
    mbedtls_sha256_context ctx;
    PKG_Sha256() {
        mbedtls_sha256_init(&ctx);
        mbedtls_sha256_starts_ret(&ctx, 0);
    }
    ~PKG_Sha256() { mbedtls_sha256_free(&ctx); }
    PKG_Sha256(const PKG_Sha256&) = delete;
    PKG_Sha256& operator=(const PKG_Sha256&) = delete;
    void Update(const void* p, size_t n) {
        mbedtls_sha256_update_ret(&ctx, static_cast<const unsigned char*>(p), n);
    }
    void Finish(uint8_t* pucOut) { mbedtls_sha256_finish_ret(&ctx, pucOut); }
};

// True for an EC key on the P-256 curve.
bool PKG_IsP256(mbedtls_pk_context* pk);
// DER of the public half of pk (SubjectPublicKeyInfo): 0, or -1.
int PKG_PublicDer(mbedtls_pk_context* pk, std::vector<uint8_t>* pvecDer);
