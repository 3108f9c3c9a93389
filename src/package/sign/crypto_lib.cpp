// The few OpenSSL libcrypto calls of the signature check, taken from the library when the first key is read.
#include "package/sign/crypto_lib.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>

#include "runtime/library.h"
#include "runtime/report.h"

namespace {

// Set by PKG_CryptoWithoutConfig before the library is loaded.
std::atomic<bool> g_bWithoutConfig{false};

// Where the call named pszName goes.
struct SLOT_S {
    const char* pszName;
    void** ppfn;
};
// The slot of the member ppfn, whose type must be the one that the headers declare (T).
template <typename T>
void** Slot(T* ppfn) {
    return reinterpret_cast<void**>(ppfn);
}
#define UPDATE_CRYPTO_SLOT(NAME, MEMBER) \
    { #NAME, Slot < decltype(&NAME)>(&stApi.MEMBER) }

const PKG_CRYPTO_API_S* Load() {
    UPDATE_Library lib(PKG_CRYPTO_LIBRARY);
    static PKG_CRYPTO_API_S stApi;
    const SLOT_S astSlots[] = {
        UPDATE_CRYPTO_SLOT(OPENSSL_init_crypto, pfnInitCrypto),
        UPDATE_CRYPTO_SLOT(EVP_sha256, pfnSha256),
        UPDATE_CRYPTO_SLOT(EVP_MD_CTX_new, pfnMdCtxNew),
        UPDATE_CRYPTO_SLOT(EVP_MD_CTX_free, pfnMdCtxFree),
        UPDATE_CRYPTO_SLOT(EVP_DigestInit_ex, pfnDigestInit),
        UPDATE_CRYPTO_SLOT(EVP_DigestUpdate, pfnDigestUpdate),
        UPDATE_CRYPTO_SLOT(EVP_DigestFinal_ex, pfnDigestFinal),
        UPDATE_CRYPTO_SLOT(EVP_Digest, pfnDigest),
        UPDATE_CRYPTO_SLOT(BIO_new_file, pfnBioNewFile),
        UPDATE_CRYPTO_SLOT(BIO_free, pfnBioFree),
        UPDATE_CRYPTO_SLOT(PEM_read_bio_PUBKEY, pfnPemReadPubkey),
        UPDATE_CRYPTO_SLOT(d2i_PUBKEY, pfnD2iPubkey),
        UPDATE_CRYPTO_SLOT(i2d_PUBKEY, pfnI2dPubkey),
        UPDATE_CRYPTO_SLOT(EVP_PKEY_free, pfnPkeyFree),
        UPDATE_CRYPTO_SLOT(EVP_PKEY_get_base_id, pfnPkeyGetBaseId),
        UPDATE_CRYPTO_SLOT(EVP_PKEY_get_group_name, pfnPkeyGetGroupName),
        UPDATE_CRYPTO_SLOT(EVP_PKEY_set_utf8_string_param, pfnPkeySetUtf8Param),
        UPDATE_CRYPTO_SLOT(EVP_PKEY_CTX_new, pfnPkeyCtxNew),
        UPDATE_CRYPTO_SLOT(EVP_PKEY_CTX_free, pfnPkeyCtxFree),
        UPDATE_CRYPTO_SLOT(EVP_PKEY_verify_init, pfnVerifyInit),
        UPDATE_CRYPTO_SLOT(EVP_PKEY_CTX_set_signature_md, pfnSetSignatureMd),
        UPDATE_CRYPTO_SLOT(EVP_PKEY_verify, pfnVerify),
    };
    for (const SLOT_S& stSlot : astSlots) {
        if (!lib.Find(stSlot.pszName, stSlot.ppfn)) {
            return nullptr;
        }
    }
    if (g_bWithoutConfig.load() && stApi.pfnInitCrypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
        UPDATE_LOG(MOD_UPDATE, "Fail to set up %s\n", PKG_CRYPTO_LIBRARY);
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

void PKG_CryptoWithoutConfig() {
    g_bWithoutConfig.store(true);
}
