// The libcrypto pieces that the package check and the package tool's signer share: a running SHA-256 and
// an EC P-256 public key, each freed when it goes out of scope. Without the library nothing hashes or
// verifies.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A running SHA-256; Finish gives false (and zeros) when the library is missing or a call fails.
class PKG_Sha256 {
  public:
    PKG_Sha256();
    ~PKG_Sha256();
    PKG_Sha256(const PKG_Sha256&) = delete;
    PKG_Sha256& operator=(const PKG_Sha256&) = delete;
    void Update(const void* p, size_t ulLen);
    bool Finish(uint8_t* pucOut);  // 32 bytes

  private:
    EVP_MD_CTX* m_pCtx;
    bool m_bOk;
};

// An EVP_PKEY owned by the holder.
class PKG_Key {
  public:
    explicit PKG_Key(EVP_PKEY* pKey = nullptr) : m_pKey(pKey) {}
    ~PKG_Key();
    PKG_Key(const PKG_Key&) = delete;
    PKG_Key& operator=(const PKG_Key&) = delete;
    EVP_PKEY* Get() const { return m_pKey; }

    // The public key of a PEM file ("PUBLIC KEY", SubjectPublicKeyInfo), or of its DER.
    static EVP_PKEY* FromPemFile(const char* pszFile);
    static EVP_PKEY* FromDer(const std::vector<uint8_t>& vecDer);
    // True for an EC key on the P-256 curve.
    bool IsP256() const;
    // DER of the public half (SubjectPublicKeyInfo, the point uncompressed): 0, or -1.
    int PublicDer(std::vector<uint8_t>* pvecDer) const;
    // Whether sig (DER) is this key's ECDSA signature of the SHA-256 pucHash.
    bool VerifyDigest(const uint8_t* pucHash, const std::vector<uint8_t>& vecSig) const;

  private:
    EVP_PKEY* m_pKey;
};
