// Signing packages, on the build host: key pairs and the signature trailer, through OpenSSL's libcrypto.
#include "signer.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "package/crc32_mpeg2.h"
#include "package/head.h"
#include "package/package.h"
#include "package/package_io.h"
#include "package/sign/crypto.h"
#include "package/sign/hash_pass.h"
#include "package/sign/signature.h"

namespace {

// A memory BIO, freed when it goes out of scope.
struct MemBio {
    BIO* pBio = BIO_new(BIO_s_mem());
    MemBio() = default;
    ~MemBio() { BIO_free(pBio); }
    MemBio(const MemBio&) = delete;
    MemBio& operator=(const MemBio&) = delete;
    // The bytes written so far.
    std::string Text() const {
        char* pc = nullptr;
        long lLen = BIO_get_mem_data(pBio, &pc);
        return lLen > 0 ? std::string(pc, static_cast<size_t>(lLen)) : std::string();
    }
};

// The old name is removed first because O_EXCL refuses an existing path, so the data lands in a
// new file that inherits no mode or links. The result of unlink is not needed: a missing file is
// normal, and a name that could not be removed makes open fail.
int WriteNewFile(const std::string& strPath, const unsigned char* pc, size_t ulLen, mode_t mode,
                 std::string* pstrError) {
    unlink(strPath.c_str());
    UPDATE_Fd fd(open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    // The umask can cut the mode given to open, so fchmod sets the exact bits before the first
    // byte is written.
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

// The private key of a PEM file (EC or PKCS #8 form, not encrypted), or nullptr.
EVP_PKEY* ReadPrivateKey(const char* pszFile) {
    BIO* pBio = BIO_new_file(pszFile, "r");
    if (pBio == nullptr) {
        return nullptr;
    }
    static char acNoPassword[] = "";
    EVP_PKEY* pKey = PEM_read_bio_PrivateKey(pBio, nullptr, nullptr, acNoPassword);
    BIO_free(pBio);
    return pKey;
}

// The ECDSA signature (DER, at most PKG_SIG_MAX_SIGNATURE bytes) of the SHA-256 pucHash: 0, or -1.
int SignDigest(EVP_PKEY* pKey, const uint8_t* pucHash, unsigned char* pucSig, size_t* pulSig) {
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(pKey, nullptr),
                                                               EVP_PKEY_CTX_free);
    size_t ulSig = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &ulSig, pucHash, PKG_SIG_SHA256_LEN) != 1 || ulSig > 256) {
        return -1;
    }
    unsigned char auc[256];
    if (EVP_PKEY_sign(ctx.get(), auc, &ulSig, pucHash, PKG_SIG_SHA256_LEN) != 1 ||
        ulSig > PKG_SIG_MAX_SIGNATURE) {
        return -1;
    }
    memcpy(pucSig, auc, ulSig);
    *pulSig = ulSig;
    return 0;
}

}  // namespace

int PKG_GenerateKey(const std::string& strBase, std::string* pstrError) {
    PKG_Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    MemBio priv;
    MemBio pub;
    // The private key in the EC form ("EC PRIVATE KEY", with the curve and the public point), as before.
    if (key.Get() == nullptr || priv.pBio == nullptr || pub.pBio == nullptr ||
        PEM_write_bio_PrivateKey_traditional(priv.pBio, key.Get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1 ||
        PEM_write_bio_PUBKEY(pub.pBio, key.Get()) != 1) {
        *pstrError = "cannot generate a key";
        return -1;
    }
    std::string strKey = priv.Text();
    int iRet = WriteNewFile(strBase + ".key", reinterpret_cast<const unsigned char*>(strKey.data()),
                            strKey.size(), 0600, pstrError);
    OPENSSL_cleanse(&strKey[0], strKey.size());
    if (iRet != 0) {
        return -1;
    }
    std::string strPub = pub.Text();
    return WriteNewFile(strBase + ".pub", reinterpret_cast<const unsigned char*>(strPub.data()),
                        strPub.size(), 0644, pstrError);
}

namespace {

// Signs the package of fdIn (named pszFile in messages): in place when fdOut is -1, else into the empty
// regular file fdOut, which gets the header area, the package's own bytes from the same chunks the pass
// hashes, the new trailer and the new head. With pulDataCrc, the CRC of fdIn's data region as it stands
// (an old trailer included) goes there, from the same read. 0, or -1 with *pstrError.
int Sign(int fdIn, int fdOut, const char* pszFile, const char* pszKeyFile, uint32_t* pulDataCrc,
         std::string* pstrError) {
    PKG_Key key(ReadPrivateKey(pszKeyFile));
    if (key.Get() == nullptr) {
        *pstrError = std::string(pszKeyFile) + " is not a PEM private key";
        return -1;
    }
    if (!key.IsP256()) {
        *pstrError = std::string(pszKeyFile) + " is not an EC P-256 key";
        return -1;
    }
    std::vector<uint8_t> vecDer;
    if (key.PublicDer(&vecDer) != 0) {
        *pstrError = "cannot encode the public key";
        return -1;
    }
    PKG_TRAILER_S stOld;
    if (PKG_ReadTrailer(fdIn, &stOld, pstrError) != 0) {
        return -1;
    }
    uint64_t ullEnd = stOld.ullStart;
    // The whole header area, written into a new output as it is but for the head.
    char acHead[UPDATE_PKG_DATA_OFFSET];
    if (ullEnd < UPDATE_PKG_DATA_OFFSET || PKG_ReadAt(fdIn, 0, acHead, sizeof(acHead)) != 0) {
        *pstrError = std::string(pszFile) + " is too short for a package";
        return -1;
    }
    UPDATE_FILE_STRUCT_S table[UPDATE_PKG_TABLE_MIN_ENTRIES];
    if (PKG_ReadTable(fdIn, stOld.ullFileSize, table) != 0) {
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
    std::vector<PKG_HASH_SPAN_S> vecSpans;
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
        vecEntries.push_back(stEntry);
        PKG_HASH_SPAN_S stSpan;
        stSpan.ullOffset = stTable.FileOffset;
        stSpan.ullLength = stTable.FileLength;
        vecSpans.push_back(stSpan);
    }
    // One read of the package's own bytes gives every sub-image's SHA-256 and the CRC of the data region
    // up to the trailer (and writes them into a new output); the CRC then goes on over the new trailer.
    uint32_t ulCrc = UPDATE_CRC32_MPEG2_INIT;
    std::string strReadError;
    if (PKG_HashPassCopy(fdIn, UPDATE_PKG_DATA_OFFSET, ullEnd, &ulCrc, vecSpans.data(), vecSpans.size(),
                         fdOut, &strReadError) != 0) {
        *pstrError = std::string(pszFile) + ": " + strReadError;
        return -1;
    }
    if (pulDataCrc != nullptr) {
        // The old trailer's bytes close the CRC of the data region as it stands.
        std::vector<uint8_t> vecOldTrailer(static_cast<size_t>(stOld.ullFileSize - ullEnd));
        errno = 0;
        if (!vecOldTrailer.empty() &&
            PKG_ReadAt(fdIn, ullEnd, vecOldTrailer.data(), vecOldTrailer.size()) != 0) {
            *pstrError = std::string(pszFile) +
                         ": cannot read the package: " + (errno != 0 ? strerror(errno) : "it ends early");
            return -1;
        }
        *pulDataCrc = CRC32_Mpeg2(vecOldTrailer.data(), vecOldTrailer.size(), ulCrc);
    }
    for (size_t i = 0; i < vecEntries.size(); i++) {
        memcpy(vecEntries[i].aucSha256, vecSpans[i].aucSha256, PKG_SIG_SHA256_LEN);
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
    unsigned char aucSig[PKG_SIG_MAX_SIGNATURE];
    size_t ulSig = 0;
    if (SignDigest(key.Get(), aucHash, aucSig, &ulSig) != 0) {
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
    int fd = fdOut >= 0 ? fdOut : fdIn;
    if (ftruncate(fd, static_cast<off_t>(ullEnd)) != 0 ||
        WriteAt(fd, vecTrailer.data(), vecTrailer.size(), ullEnd) != 0) {
        *pstrError = std::string("cannot write ") + pszFile + ": " + strerror(errno);
        return -1;
    }
    // The CRC covers the trailer, written into the head's fourth field.
    ulCrc = CRC32_Mpeg2(vecTrailer.data(), vecTrailer.size(), ulCrc);
    std::string strHead = std::string(stHead.szInnerVersion) + "$" + stHead.szNote + "$" +
                          stHead.szPubVersion + "$" + std::to_string(ulCrc);
    char acNewHead[UPDATE_PKG_HEAD_SIZE] = {};
    if (strHead.size() > sizeof(acNewHead)) {
        *pstrError = "the head cannot hold the CRC";
        return -1;
    }
    memcpy(acNewHead, strHead.data(), strHead.size());
    if (fdOut >= 0) {
        // A new output takes the header area whole, the new head in front.
        memcpy(acHead, acNewHead, sizeof(acNewHead));
        if (WriteAt(fdOut, acHead, sizeof(acHead), 0) != 0) {
            *pstrError = std::string("cannot write the signed copy of ") + pszFile + ": " + strerror(errno);
            return -1;
        }
        return 0;
    }
    if (WriteAt(fd, acNewHead, sizeof(acNewHead), 0) != 0 || fsync(fd) != 0) {
        *pstrError = std::string("cannot write ") + pszFile + ": " + strerror(errno);
        return -1;
    }
    return 0;
}

}  // namespace

int PKG_SignPackage(const char* pszFile, const char* pszKeyFile, std::string* pstrError) {
    UPDATE_Fd fd(open(pszFile, O_RDWR | O_CLOEXEC));
    if (!fd.Valid()) {
        *pstrError = std::string("cannot open ") + pszFile + ": " + strerror(errno);
        return -1;
    }
    return Sign(fd.Get(), -1, pszFile, pszKeyFile, nullptr, pstrError);
}

int PKG_SignPackageInto(int fdIn, int fdOut, const char* pszFile, const char* pszKeyFile,
                        uint32_t* pulDataCrc, std::string* pstrError) {
    return Sign(fdIn, fdOut, pszFile, pszKeyFile, pulDataCrc, pstrError);
}

int PKG_PublicKeyOfPrivate(const char* pszKeyFile, PKG_PUBKEY_S* pstKey, std::string* pstrError) {
    PKG_Key key(ReadPrivateKey(pszKeyFile));
    if (key.Get() == nullptr) {
        *pstrError = std::string(pszKeyFile) + " is not a PEM private key";
        return -1;
    }
    if (!key.IsP256() || key.PublicDer(&pstKey->vecDer) != 0) {
        *pstrError = std::string(pszKeyFile) + " is not an EC P-256 key";
        return -1;
    }
    pstKey->strName = pszKeyFile;
    PKG_Sha256Digest(pstKey->vecDer.data(), pstKey->vecDer.size(), pstKey->aucKeyId);
    return 0;
}
