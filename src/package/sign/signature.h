// Signed packages: a trailer at the end of the data region that holds a manifest of the package (head
// versions, board list, every sub-image's place and SHA-256) and an ECDSA P-256 signature over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/package.h"

// Layout of the trailer, found from the end of the file (all numbers unsigned 32-bit little-endian):
//   manifest   ulManifestLen bytes   PKG_MANIFEST_HEAD_S, then ulEntries PKG_MANIFEST_ENTRY_S
//   signature  ulSignatureLen bytes  ECDSA P-256 over the SHA-256 of the manifest, DER
//   footer     20 bytes              PKG_SIG_FOOTER_S, the last bytes of the file
// The trailer lies in the data region behind the last sub-image, so the CRC in the head covers it; a reader
// that knows nothing of signatures reads the table and the sub-images by their offsets and never meets it.
#define PKG_SIG_MAGIC "UPKGSIG1"
#define PKG_SIG_MANIFEST_MAGIC "UPKGMAN1"
#define PKG_SIG_MAGIC_LEN 8U
#define PKG_SIG_VERSION 1U
#define PKG_SIG_KEY_ID_LEN 32U
#define PKG_SIG_SHA256_LEN 32U
#define PKG_SIG_MAX_SIGNATURE 160U

// Failure code of a run whose package the board's trusted keys refuse. The codes a run ends with:
//   -1 general failure, -2 versions unreadable or package not newer, -3 board type not in the package's
//   list, -4 CRC of the package wrong, -5 worker stalled, -6 signature refused (this one).
#define UPDATE_ERR_SIGNATURE (-6)

struct PKG_SIG_FOOTER_S {
    char acMagic[PKG_SIG_MAGIC_LEN];  // PKG_SIG_MAGIC, no NUL
    uint32_t ulVersion;               // PKG_SIG_VERSION
    uint32_t ulManifestLen;
    uint32_t ulSignatureLen;
};
static_assert(sizeof(PKG_SIG_FOOTER_S) == 20, "signature footer is 20 bytes");

struct PKG_MANIFEST_HEAD_S {
    char acMagic[PKG_SIG_MAGIC_LEN];                    // PKG_SIG_MANIFEST_MAGIC, no NUL
    uint8_t aucKeyId[PKG_SIG_KEY_ID_LEN];               // SHA-256 of the signing key's public key (DER)
    char acInnerVersion[UPDATE_PKG_INNER_VERSION_LEN];  // head field 1, NUL-padded
    char acNote[UPDATE_PKG_NOTE_LEN];                   // head field 2, NUL-padded
    char acPubVersion[UPDATE_PKG_PUB_VERSION_LEN];      // head field 3, NUL-padded
    char acCompatList[UPDATE_PKG_COMPAT_SIZE];          // bytes 256 to 2047 of the package, as they are
    uint32_t ulEntries;                                 // entries that follow
};
static_assert(sizeof(PKG_MANIFEST_HEAD_S) == 2124, "manifest head is 2124 bytes");

struct PKG_MANIFEST_ENTRY_S {
    uint32_t ulIndex;  // table index
    char acName[128];  // FileName as in the table
    uint32_t ulLength;
    uint32_t ulFileOffset;
    uint32_t ulFlashOffset;
    uint8_t aucSha256[PKG_SIG_SHA256_LEN];  // of the ulLength bytes at ulFileOffset
};
static_assert(sizeof(PKG_MANIFEST_ENTRY_S) == 176, "manifest entry is 176 bytes");

// The trailer of a package as found in the file.
struct PKG_TRAILER_S {
    bool bPresent = false;
    uint64_t ullStart = 0;  // first byte of the trailer: where the package's own bytes end
    uint64_t ullFileSize = 0;
    PKG_MANIFEST_HEAD_S stHead{};
    std::vector<PKG_MANIFEST_ENTRY_S> vecEntries;
    std::vector<uint8_t> vecManifest;   // the signed bytes
    std::vector<uint8_t> vecSignature;  // DER
};

// SHA-256 of ulLen bytes at p into pucOut (PKG_SIG_SHA256_LEN bytes).
void PKG_Sha256Digest(const void* p, size_t ulLen, uint8_t* pucOut);
// Reads ulLen bytes at ullOffset of fd, whole: 0, or -1 (a read error or the end of the file).
int PKG_ReadAt(int fd, uint64_t ullOffset, void* pBuf, size_t ulLen);
// The table as the updater's reader sees it: the entries below the count that the file of ullFileSize bytes
// holds, at most UPDATE_PKG_TABLE_MIN_ENTRIES, the rest zero. 0, or -1 when the count is unreadable or 0.
int PKG_ReadTable(int fd, uint64_t ullFileSize, UPDATE_FILE_STRUCT_S* pstTable);
// The head's versions and the board list as the manifest holds them, from the package's first
// UPDATE_PKG_HEAD_SIZE + UPDATE_PKG_COMPAT_SIZE bytes pcHead (magic, key id and count are left alone).
void PKG_FillManifestHead(const char* pcHead, PKG_MANIFEST_HEAD_S* pstMan);

// Looks for a trailer at the end of the open package. 0 with bPresent set or clear, or -1 with *pstrError
// (a read error, or a footer whose lengths the file cannot hold or a manifest that does not parse).
int PKG_ReadTrailer(int fd, PKG_TRAILER_S* pstTrailer, std::string* pstrError);

// A public key that verifies package signatures.
struct PKG_PUBKEY_S {
    std::string strName;                     // file it came from
    std::vector<uint8_t> vecDer;             // SubjectPublicKeyInfo
    uint8_t aucKeyId[PKG_SIG_KEY_ID_LEN]{};  // SHA-256 of vecDer
};

// Reads a PEM public key (EC P-256). 0, or -1 with *pstrError.
int PKG_LoadPublicKey(const char* pszFile, PKG_PUBKEY_S* pstKey, std::string* pstrError);

// Every "*.pub" of pszDir, in name order; a file that does not read as a P-256 key is reported in
// *pvecBad and left out. An absent folder gives no key.
void PKG_LoadKeyDir(const char* pszDir, std::vector<PKG_PUBKEY_S>* pvecKeys,
                    std::vector<std::string>* pvecBad);

// Hexadecimal text of a key id.
std::string PKG_KeyIdText(const uint8_t* pucKeyId);

// Sub-images a check hashes: bit i stands for table index i.
#define PKG_IMAGES_ALL 0xFFFFFFFFU

// The table indexes of a set of sub-images as text: "3 9", or "none".
std::string PKG_ImageListText(uint32_t ulImages);

// Result of checking a package against trusted keys.
struct PKG_VERIFY_S {
    bool bSigned = false;    // a trailer is present
    bool bOk = false;        // signed by one of the keys, manifest and every sub-image match
    std::string strReason;   // why not, one line
    std::string strKeyId;    // key id of the trailer, when present
    std::string strKeyName;  // the trusted key that verified it
    uint32_t ulHashed = 0;   // the signed sub-images whose SHA-256 was computed (bit per table index)
    bool bCrcComputed = false;
    uint32_t ulCrc = 0;  // CRC of the data region (trailer included)
};

// Verifies the package pszFile against vecKeys: the trailer's signature by a key of that id, the head's
// versions and board list, every table entry against its manifest entry, and the SHA-256 of each signed
// sub-image in ulImages (the ones a run reads; a byte changed elsewhere is not seen). With bCrc the CRC of
// the data region is computed in the same single pass over the package; without it only the bytes of
// those sub-images are read. 0 when the check could run (the verdict in *pstResult), -1 when the package
// cannot be read (reason in pstResult->strReason).
int PKG_VerifyPackage(const char* pszFile, const std::vector<PKG_PUBKEY_S>& vecKeys, uint32_t ulImages,
                      bool bCrc, PKG_VERIFY_S* pstResult);

// --- device policy ---------------------------------------------------------------------------------------

// The board's check before anything of the package is written or run: with no key in the board's key folder
// (UPDATE_TRUSTED_KEYS_DIR, where the files in force put it) it logs that signatures are not checked and
// returns 0; otherwise 0 only for a package that PKG_VerifyPackage accepts with the sub-images ulImages
// that the run reads, else UPDATE_ERR_SIGNATURE after the reason. With iCheckCrc the CRC is computed in the
// same pass, and *piCrcOk is 1 when it equals ulCrc (the caller need not read the package again), else 0.
int UPDATE_CheckPackageSignature(const char* pszBinFile, uint32_t ulImages, int iCheckCrc, uint32_t ulCrc,
                                 int* piCrcOk);
// True when pszKeyDir holds a "NAME.pub" file, readable or not: the board then takes only signed packages.
bool UPDATE_HasTrustedKeysIn(const char* pszKeyDir);
// A raw image carries no signature: on a board with keys its load is refused (UPDATE_ERR_SIGNATURE after the
// reason), else 0.
int UPDATE_CheckRawImageAllowed();
