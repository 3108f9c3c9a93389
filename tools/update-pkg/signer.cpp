// Signing packages, on the build host: key pairs and the signature trailer, through mbed TLS.
#include "signer.h"

#include <fcntl.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "package/head.h"
#include "package/package.h"
#include "package/package_io.h"
#include "package/sign/mbed.h"
#include "package/sign/signature.h"

namespace {

struct Random {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    int iRet;
    Random() {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        static const unsigned char kPers[] = "update-pkg";
        iRet = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kPers, sizeof(kPers) - 1);
    }
    ~Random() {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    Random(const Random&) = delete;
    Random& operator=(const Random&) = delete;
};

int WriteNewFile(const std::string& strPath, const unsigned char* pc, size_t ulLen, mode_t mode,
                 std::string* pstrError) {
    unlink(strPath.c_str());
    UPDATE_Fd fd(open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.Valid() || fchmod(fd.Get(), mode) != 0 || UPDATE_WriteFull(fd.Get(), pc, ulLen) != 0 ||
        fsync(fd.Get()) != 0) {
        *pstrError = "cannot write " + strPath + ": " + strerror(errno);
        return -1;
    }
    return 0;
}

// Writes ulLen bytes at ullOffset, whole: 0, or -1 with errno set (a short write is the error of the next).
int WriteAt(int fd, const void* p, size_t ulLen, uint64_t ullOffset) {
    return lseek(fd, static_cast<off_t>(ullOffset), SEEK_SET) < 0 ? -1 : UPDATE_WriteFull(fd, p, ulLen);
}

}  // namespace

int PKG_GenerateKey(const std::string& strBase, std::string* pstrError) {
    Random rng;
    PKG_PkContext pk;
    if (rng.iRet != 0 || mbedtls_pk_setup(&pk.ctx, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) != 0 ||
        mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk.ctx), mbedtls_ctr_drbg_random,
                            &rng.drbg) != 0) {
        *pstrError = "cannot generate a key";
        return -1;
    }
    unsigned char aucKey[1024] = {};
    unsigned char aucPub[1024] = {};
    if (mbedtls_pk_write_key_pem(&pk.ctx, aucKey, sizeof(aucKey)) != 0 ||
        mbedtls_pk_write_pubkey_pem(&pk.ctx, aucPub, sizeof(aucPub)) != 0) {
        *pstrError = "cannot encode the key";
        return -1;
    }
    int iRet =
        WriteNewFile(strBase + ".key", aucKey, strlen(reinterpret_cast<char*>(aucKey)), 0600, pstrError);
    mbedtls_platform_zeroize(aucKey, sizeof(aucKey));
    if (iRet != 0) {
        return -1;
    }
    return WriteNewFile(strBase + ".pub", aucPub, strlen(reinterpret_cast<char*>(aucPub)), 0644, pstrError);
}

int PKG_SignPackage(const char* pszFile, const char* pszKeyFile, std::string* pstrError) {
    PKG_PkContext pk;
    if (mbedtls_pk_parse_keyfile(&pk.ctx, pszKeyFile, nullptr) != 0) {
        *pstrError = std::string(pszKeyFile) + " is not a PEM private key";
        return -1;
    }
    if (!PKG_IsP256(&pk.ctx)) {
        *pstrError = std::string(pszKeyFile) + " is not an EC P-256 key";
        return -1;
    }
    std::vector<uint8_t> vecDer;
    if (PKG_PublicDer(&pk.ctx, &vecDer) != 0) {
        *pstrError = "cannot encode the public key";
        return -1;
    }
    UPDATE_Fd fd(open(pszFile, O_RDWR | O_CLOEXEC));
    if (!fd.Valid()) {
        *pstrError = std::string("cannot open ") + pszFile + ": " + strerror(errno);
        return -1;
    }
    PKG_TRAILER_S stOld;
    if (PKG_ReadTrailer(fd.Get(), &stOld, pstrError) != 0) {
        return -1;
    }
    uint64_t ullEnd = stOld.ullStart;
    char acHead[UPDATE_PKG_HEAD_SIZE + UPDATE_PKG_COMPAT_SIZE];
    if (ullEnd < UPDATE_PKG_DATA_OFFSET || PKG_ReadAt(fd.Get(), 0, acHead, sizeof(acHead)) != 0) {
        *pstrError = std::string(pszFile) + " is too short for a package";
        return -1;
    }
    UPDATE_FILE_STRUCT_S table[UPDATE_PKG_TABLE_MIN_ENTRIES];
    if (PKG_ReadTable(fd.Get(), stOld.ullFileSize, table) != 0) {
        *pstrError = std::string("cannot read the table of ") + pszFile;
        return -1;
    }
    UPDATE_PKG_HEAD_S stHead{};
    UPDATE_ParseHead(acHead, UPDATE_PKG_HEAD_SIZE, &stHead);
    PKG_MANIFEST_HEAD_S stMan{};
    memcpy(stMan.acMagic, PKG_SIG_MANIFEST_MAGIC, PKG_SIG_MAGIC_LEN);
    PKG_Sha256Digest(vecDer.data(), vecDer.size(), stMan.aucKeyId);
    PKG_FillManifestHead(acHead, &stMan);
    std::vector<PKG_MANIFEST_ENTRY_S> vecEntries;
    PKG_Buffer buf(UPDATE_COPY_CHUNK);
    if (!buf.Valid()) {
        *pstrError = "no memory";
        return -1;
    }
    for (uint32_t i = 0; i < UPDATE_PKG_TABLE_MIN_ENTRIES; i++) {
        const UPDATE_FILE_STRUCT_S& stTable = table[i];
        if (stTable.FileLength == 0) {
            continue;
        }
        if (stTable.FileOffset < UPDATE_PKG_DATA_OFFSET ||
            static_cast<uint64_t>(stTable.FileOffset) + stTable.FileLength > ullEnd) {
            *pstrError = "sub-image " + std::to_string(i) + " does not lie within the data region";
            return -1;
        }
        PKG_MANIFEST_ENTRY_S stEntry{};
        stEntry.ulIndex = i;
        memcpy(stEntry.acName, stTable.FileName, sizeof(stEntry.acName));
        stEntry.ulLength = stTable.FileLength;
        stEntry.ulFileOffset = stTable.FileOffset;
        stEntry.ulFlashOffset = stTable.FlashOffset;
        PKG_Sha256 sha;
        uint64_t ullPos = stTable.FileOffset;
        uint64_t ullLeft = stTable.FileLength;
        while (ullLeft > 0) {
            size_t ulWant = static_cast<size_t>(std::min<uint64_t>(ullLeft, UPDATE_COPY_CHUNK));
            if (PKG_ReadAt(fd.Get(), ullPos, buf.Data(), ulWant) != 0) {
                *pstrError = std::string("cannot read ") + pszFile;
                return -1;
            }
            sha.Update(buf.Data(), ulWant);
            ullPos += ulWant;
            ullLeft -= ulWant;
        }
        sha.Finish(stEntry.aucSha256);
        vecEntries.push_back(stEntry);
    }
    stMan.ulEntries = static_cast<uint32_t>(vecEntries.size());
    std::vector<uint8_t> vecManifest(sizeof(stMan) + vecEntries.size() * sizeof(PKG_MANIFEST_ENTRY_S));
    memcpy(vecManifest.data(), &stMan, sizeof(stMan));
    if (!vecEntries.empty()) {
        memcpy(vecManifest.data() + sizeof(stMan), vecEntries.data(),
               vecEntries.size() * sizeof(PKG_MANIFEST_ENTRY_S));
    }
    uint8_t aucHash[PKG_SIG_SHA256_LEN];
    PKG_Sha256Digest(vecManifest.data(), vecManifest.size(), aucHash);
    Random rng;
    unsigned char aucSig[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
    size_t ulSig = 0;
    if (rng.iRet != 0 ||
        mbedtls_pk_sign(&pk.ctx, MBEDTLS_MD_SHA256, aucHash, sizeof(aucHash), aucSig, &ulSig,
                        mbedtls_ctr_drbg_random, &rng.drbg) != 0 ||
        ulSig > PKG_SIG_MAX_SIGNATURE) {
        *pstrError = "signing failed";
        return -1;
    }
    PKG_SIG_FOOTER_S stFooter{};
    memcpy(stFooter.acMagic, PKG_SIG_MAGIC, PKG_SIG_MAGIC_LEN);
    stFooter.ulVersion = PKG_SIG_VERSION;
    stFooter.ulManifestLen = static_cast<uint32_t>(vecManifest.size());
    stFooter.ulSignatureLen = static_cast<uint32_t>(ulSig);
    std::vector<uint8_t> vecTrailer(vecManifest);
    vecTrailer.insert(vecTrailer.end(), aucSig, aucSig + ulSig);
    const uint8_t* pucFooter = reinterpret_cast<const uint8_t*>(&stFooter);
    vecTrailer.insert(vecTrailer.end(), pucFooter, pucFooter + sizeof(stFooter));
    if (ftruncate(fd.Get(), static_cast<off_t>(ullEnd)) != 0 ||
        WriteAt(fd.Get(), vecTrailer.data(), vecTrailer.size(), ullEnd) != 0) {
        *pstrError = std::string("cannot write ") + pszFile + ": " + strerror(errno);
        return -1;
    }
    // The CRC covers the trailer: computed now, written into the head's fourth field.
    uint32_t ulCrc = 0;
    if (UPDATE_CountFileCrc(fd.Get(), &ulCrc) != 0) {
        *pstrError = std::string("cannot read ") + pszFile;
        return -1;
    }
    std::string strHead = std::string(stHead.szInnerVersion) + "$" + stHead.szNote + "$" +
                          stHead.szPubVersion + "$" + std::to_string(ulCrc);
    char acNewHead[UPDATE_PKG_HEAD_SIZE] = {};
    if (strHead.size() > sizeof(acNewHead)) {
        *pstrError = "the head cannot hold the CRC";
        return -1;
    }
    memcpy(acNewHead, strHead.data(), strHead.size());
    if (WriteAt(fd.Get(), acNewHead, sizeof(acNewHead), 0) != 0 || fsync(fd.Get()) != 0) {
        *pstrError = std::string("cannot write ") + pszFile + ": " + strerror(errno);
        return -1;
    }
    return 0;
}

int PKG_PublicKeyOfPrivate(const char* pszKeyFile, PKG_PUBKEY_S* pstKey, std::string* pstrError) {
    PKG_PkContext pk;
    if (mbedtls_pk_parse_keyfile(&pk.ctx, pszKeyFile, nullptr) != 0) {
        *pstrError = std::string(pszKeyFile) + " is not a PEM private key";
        return -1;
    }
    if (!PKG_IsP256(&pk.ctx) || PKG_PublicDer(&pk.ctx, &pstKey->vecDer) != 0) {
        *pstrError = std::string(pszKeyFile) + " is not an EC P-256 key";
        return -1;
    }
    pstKey->strName = pszKeyFile;
    PKG_Sha256Digest(pstKey->vecDer.data(), pstKey->vecDer.size(), pstKey->aucKeyId);
    return 0;
}
