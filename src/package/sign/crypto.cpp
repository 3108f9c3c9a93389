// The libcrypto pieces that the package check and the package tool's signer share.
#include "package/sign/crypto.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>

#include "package/sign/crypto_lib.h"
#include "package/sign/signature.h"

// Hashes data with SHA-256 and loads, inspects, encodes and verifies with EC public keys, calling
// libcrypto through the function table from PKG_Crypto. Wherever that table is null, the work
// fails with the method's own failure result. A running hash carries its state in m_bOk from the
// constructor through Update to Finish, so an error at any step surfaces only in Finish.
PKG_Sha256::PKG_Sha256() : m_pCtx(nullptr), m_bOk(false) {
    const PKG_CRYPTO_API_S* pstApi = PKG_Crypto();
    if (pstApi == nullptr) {
        return;
    }
    m_pCtx = pstApi->pfnMdCtxNew();
    m_bOk = m_pCtx != nullptr && pstApi->pfnDigestInit(m_pCtx, pstApi->pfnSha256(), nullptr) == 1;
}

PKG_Sha256::~PKG_Sha256() {
    if (m_pCtx != nullptr) {
        // The table needs no null check here: a context exists only if the constructor got the
        // table, and PKG_Crypto returns the same pointer on every call.
        PKG_Crypto()->pfnMdCtxFree(m_pCtx);
    }
}

void PKG_Sha256::Update(const void* p, size_t ulLen) {
    if (m_bOk) {
        // The first failure sticks: later updates are skipped, so a digest with a gap in its input
        // is never reported as good.
        m_bOk = PKG_Crypto()->pfnDigestUpdate(m_pCtx, p, ulLen) == 1;
    }
}

bool PKG_Sha256::Finish(uint8_t* pucOut) {
    unsigned int uiLen = 0;
    if (!m_bOk || PKG_Crypto()->pfnDigestFinal(m_pCtx, pucOut, &uiLen) != 1 || uiLen != PKG_SIG_SHA256_LEN) {
        memset(pucOut, 0, PKG_SIG_SHA256_LEN);
        m_bOk = false;
        return false;
    }
    // Finish works once; a second call returns false and overwrites its output with zeros.
    m_bOk = false;
    return true;
}

// Has no return value, so a failure shows only as 32 zero bytes in pucOut.
void PKG_Sha256Digest(const void* p, size_t ulLen, uint8_t* pucOut) {
    const PKG_CRYPTO_API_S* pstApi = PKG_Crypto();
    unsigned int uiLen = 0;
    if (pstApi == nullptr || pstApi->pfnDigest(p, ulLen, pucOut, &uiLen, pstApi->pfnSha256(), nullptr) != 1 ||
        uiLen != PKG_SIG_SHA256_LEN) {
        memset(pucOut, 0, PKG_SIG_SHA256_LEN);
    }
}

PKG_Key::~PKG_Key() {
    if (m_pKey != nullptr) {
        PKG_Crypto()->pfnPkeyFree(m_pKey);
    }
}

EVP_PKEY* PKG_Key::FromPemFile(const char* pszFile) {
    const PKG_CRYPTO_API_S* pstApi = PKG_Crypto();
    BIO* pBio = pstApi != nullptr ? pstApi->pfnBioNewFile(pszFile, "r") : nullptr;
    if (pBio == nullptr) {
        return nullptr;
    }
    EVP_PKEY* pKey = pstApi->pfnPemReadPubkey(pBio, nullptr, nullptr, nullptr);
    // The BIO is needed only while parsing; the key outlives it and belongs to the caller.
    pstApi->pfnBioFree(pBio);
    return pKey;
}

EVP_PKEY* PKG_Key::FromDer(const std::vector<uint8_t>& vecDer) {
    const PKG_CRYPTO_API_S* pstApi = PKG_Crypto();
    if (pstApi == nullptr) {
        return nullptr;
    }
    // d2i advances the pointer it is given, so it gets a local copy.
    const unsigned char* puc = vecDer.data();
    return pstApi->pfnD2iPubkey(nullptr, &puc, static_cast<long>(vecDer.size()));
}

bool PKG_Key::IsP256() const {
    const PKG_CRYPTO_API_S* pstApi = PKG_Crypto();
    if (pstApi == nullptr || m_pKey == nullptr || pstApi->pfnPkeyGetBaseId(m_pKey) != EVP_PKEY_EC) {
        return false;
    }
    char acGroup[64] = {};
    size_t ulLen = 0;
    return pstApi->pfnPkeyGetGroupName(m_pKey, acGroup, sizeof(acGroup), &ulLen) == 1 &&
           strcmp(acGroup, SN_X9_62_prime256v1) == 0;
}

int PKG_Key::PublicDer(std::vector<uint8_t>* pvecDer) const {
    const PKG_CRYPTO_API_S* pstApi = PKG_Crypto();
    if (pstApi == nullptr || m_pKey == nullptr) {
        return -1;
    }
    // The key id is the hash of this encoding: the point always goes uncompressed, whatever the key file
    // held.
    if (pstApi->pfnPkeySetUtf8Param(m_pKey, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                    OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1) {
        return -1;
    }
    // With a null output the call only measures, 91 bytes for an uncompressed P-256 key; the
    // second call writes and advances puc.
    int iLen = pstApi->pfnI2dPubkey(m_pKey, nullptr);
    if (iLen <= 0 || iLen > 1024) {
        return -1;
    }
    pvecDer->assign(static_cast<size_t>(iLen), 0);
    unsigned char* puc = pvecDer->data();
    if (pstApi->pfnI2dPubkey(m_pKey, &puc) != iLen) {
        pvecDer->clear();
        return -1;
    }
    return 0;
}

bool PKG_Key::VerifyDigest(const uint8_t* pucHash, const std::vector<uint8_t>& vecSig) const {
    const PKG_CRYPTO_API_S* pstApi = PKG_Crypto();
    if (pstApi == nullptr || m_pKey == nullptr) {
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(pstApi->pfnPkeyCtxNew(m_pKey, nullptr),
                                                               pstApi->pfnPkeyCtxFree);
    // EVP_PKEY_verify gives 0 for a mismatch and a negative value for other errors, so only
    // exactly 1 counts as verified.
    return ctx && pstApi->pfnVerifyInit(ctx.get()) == 1 &&
           pstApi->pfnSetSignatureMd(ctx.get(), pstApi->pfnSha256()) == 1 &&
           pstApi->pfnVerify(ctx.get(), vecSig.data(), vecSig.size(), pucHash, PKG_SIG_SHA256_LEN) == 1;
}
