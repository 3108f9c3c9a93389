// Signed packages on the device: the trailer, the public keys, and the check of the signature and the hashes
// in one pass with the CRC, through OpenSSL's libcrypto (loaded on first use, package/sign/crypto_lib.h).
#include "package/sign/signature.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "package/head.h"
#include "package/package_io.h"
#include "package/sign/crypto.h"
#include "package/sign/crypto_lib.h"
#include "package/sign/hash_pass.h"
#include "runtime/device.h"
#include "runtime/files.h"
#include "runtime/report.h"

namespace {

// A text field NUL-padded into ulSize bytes (cut when longer).
void PadField(const char* psz, char* pcOut, size_t ulSize) {
    // Cleared first because these fields are later compared over their whole size. A text as long
    // as the field leaves no NUL: "abcdef" into 4 bytes gives "abcd".
    memset(pcOut, 0, ulSize);
    memcpy(pcOut, psz, strnlen(psz, ulSize));
}

// Stops at the first NUL or at ulSize, so a field without a terminator is not read past its end
// and bytes behind the NUL take no part in comparisons.
std::string EntryName(const char* pc, size_t ulSize) {
    return std::string(pc, strnlen(pc, ulSize));
}

}  // namespace

// Reads exactly ulLen bytes or fails. pread may return fewer bytes than asked, so the loop goes on
// from where it stopped, and it leaves the descriptor's file position alone. At the end of the
// file pread returns 0 without setting errno; the hash pass clears errno beforehand to tell that
// case from a read error.
int PKG_ReadAt(int fd, uint64_t ullOffset, void* pBuf, size_t ulLen) {
    unsigned char* p = static_cast<unsigned char*>(pBuf);
    while (ulLen > 0) {
        ssize_t lRead = pread(fd, p, ulLen, static_cast<off_t>(ullOffset));
        if (lRead < 0 && errno == EINTR) {
            continue;
        }
        if (lRead <= 0) {
            return -1;
        }
        p += lRead;
        ulLen -= static_cast<size_t>(lRead);
        ullOffset += static_cast<uint64_t>(lRead);
    }
    return 0;
}

// pstTable must have room for UPDATE_PKG_TABLE_MIN_ENTRIES entries. All are zeroed first, so a
// slot beyond the package's count has FileLength 0, which CheckSignedTable takes as unused. A
// count of 0 is an error; a larger count than the array holds is cut to it.
int PKG_ReadTable(int fd, uint64_t ullFileSize, UPDATE_FILE_STRUCT_S* pstTable) {
    memset(pstTable, 0, UPDATE_PKG_TABLE_MIN_ENTRIES * sizeof(UPDATE_FILE_STRUCT_S));
    uint32_t ulCount = 0;
    if (PKG_ReadAt(fd, UPDATE_PKG_TABLE_OFFSET, &ulCount, sizeof(ulCount)) != 0 || ulCount == 0) {
        return -1;
    }
    for (uint32_t i = 0; i < ulCount && i < UPDATE_PKG_TABLE_MIN_ENTRIES; i++) {
        uint64_t ullAt = UPDATE_PKG_ENTRY_OFFSET + static_cast<uint64_t>(i) * UPDATE_PKG_ENTRY_SIZE;
        // An entry that would start at or past the end of the file ends the table without an
        // error.
        if (ullAt >= ullFileSize) {
            break;
        }
        // An entry cut off by the end of the file is read as far as it goes: with 10 bytes left,
        // 10 are read and the rest stays zero.
        size_t ulHave = static_cast<size_t>(std::min<uint64_t>(UPDATE_PKG_ENTRY_SIZE, ullFileSize - ullAt));
        if (PKG_ReadAt(fd, ullAt, &pstTable[i], ulHave) != 0) {
            return -1;
        }
        // The name comes from the file and may fill its field; the last byte is given up so that
        // it can be used as a C string.
        pstTable[i].FileName[sizeof(pstTable[i].FileName) - 1] = '\0';
    }
    return 0;
}

// pcHead must hold the head and, right behind it, the board list. Only the three texts and the
// list are written; the magic, the entry count and the key id in pstMan are left to the caller.
void PKG_FillManifestHead(const char* pcHead, PKG_MANIFEST_HEAD_S* pstMan) {
    UPDATE_PKG_HEAD_S stHead{};
    UPDATE_ParseHead(pcHead, UPDATE_PKG_HEAD_SIZE, &stHead);
    PadField(stHead.szInnerVersion, pstMan->acInnerVersion, sizeof(pstMan->acInnerVersion));
    PadField(stHead.szNote, pstMan->acNote, sizeof(pstMan->acNote));
    PadField(stHead.szPubVersion, pstMan->acPubVersion, sizeof(pstMan->acPubVersion));
    memcpy(pstMan->acCompatList, pcHead + UPDATE_PKG_HEAD_SIZE, UPDATE_PKG_COMPAT_SIZE);
}

// Works backwards from the end of the file, where the manifest, the signature and the footer lie
// in that order: the footer gives the two lengths, and these give the start. No footer magic means
// an unsigned package, returned as 0 with bPresent false; once the magic is there, anything
// malformed is -1.
int PKG_ReadTrailer(int fd, PKG_TRAILER_S* pstTrailer, std::string* pstrError) {
    *pstTrailer = PKG_TRAILER_S{};
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *pstrError = std::string("cannot read the package: ") + strerror(errno);
        return -1;
    }
    uint64_t ullSize = static_cast<uint64_t>(st.st_size);
    pstTrailer->ullFileSize = ullSize;
    // Without a trailer the data runs to the end of the file.
    pstTrailer->ullStart = ullSize;
    // Such a short file counts as unsigned. The test also keeps the subtractions from ullSize
    // below from wrapping.
    if (ullSize < UPDATE_PKG_DATA_OFFSET + sizeof(PKG_SIG_FOOTER_S)) {
        return 0;
    }
    PKG_SIG_FOOTER_S stFooter{};
    if (PKG_ReadAt(fd, ullSize - sizeof(stFooter), &stFooter, sizeof(stFooter)) != 0) {
        *pstrError = std::string("cannot read the package's end: ") + strerror(errno);
        return -1;
    }
    if (memcmp(stFooter.acMagic, PKG_SIG_MAGIC, PKG_SIG_MAGIC_LEN) != 0) {
        return 0;
    }
    // Summed in 64 bits, so that huge lengths in the footer cannot wrap round to a small total.
    uint64_t ullTrailer =
        static_cast<uint64_t>(stFooter.ulManifestLen) + stFooter.ulSignatureLen + sizeof(PKG_SIG_FOOTER_S);
    // The lengths come from the file and are bounded here before they size any buffer. The
    // manifest must be a head plus whole entries: a head and two entries pass, a head and two and
    // a half do not. Its length is compared with the head's size first, since the subtractions
    // after that would otherwise wrap.
    if (stFooter.ulVersion != PKG_SIG_VERSION || ullTrailer > ullSize - UPDATE_PKG_DATA_OFFSET ||
        stFooter.ulManifestLen < sizeof(PKG_MANIFEST_HEAD_S) || stFooter.ulSignatureLen == 0 ||
        stFooter.ulSignatureLen > PKG_SIG_MAX_SIGNATURE ||
        (stFooter.ulManifestLen - sizeof(PKG_MANIFEST_HEAD_S)) % sizeof(PKG_MANIFEST_ENTRY_S) != 0 ||
        (stFooter.ulManifestLen - sizeof(PKG_MANIFEST_HEAD_S)) / sizeof(PKG_MANIFEST_ENTRY_S) >
            UPDATE_PKG_TABLE_MIN_ENTRIES) {
        *pstrError = "the signature trailer is malformed";
        return -1;
    }
    // Set before the reads below, so after a return of -1 it says nothing about a usable trailer.
    // With a file of 10000 bytes, a manifest of 600 and a signature of 70, ullStart is 9330 less
    // the footer's size.
    pstTrailer->bPresent = true;
    pstTrailer->ullStart = ullSize - ullTrailer;
    pstTrailer->vecManifest.resize(stFooter.ulManifestLen);
    pstTrailer->vecSignature.resize(stFooter.ulSignatureLen);
    if (PKG_ReadAt(fd, pstTrailer->ullStart, pstTrailer->vecManifest.data(), stFooter.ulManifestLen) != 0 ||
        PKG_ReadAt(fd, pstTrailer->ullStart + stFooter.ulManifestLen, pstTrailer->vecSignature.data(),
                   stFooter.ulSignatureLen) != 0) {
        *pstrError = std::string("cannot read the signature trailer: ") + strerror(errno);
        return -1;
    }
    // Copied out instead of cast in place, since the byte vector promises no layout for the
    // struct. vecManifest keeps the raw bytes, because the signature is checked over them.
    memcpy(&pstTrailer->stHead, pstTrailer->vecManifest.data(), sizeof(PKG_MANIFEST_HEAD_S));
    // The entry count inside the manifest has to agree with the length in the footer; the copy
    // below takes its size from that count.
    if (memcmp(pstTrailer->stHead.acMagic, PKG_SIG_MANIFEST_MAGIC, PKG_SIG_MAGIC_LEN) != 0 ||
        static_cast<uint64_t>(pstTrailer->stHead.ulEntries) * sizeof(PKG_MANIFEST_ENTRY_S) !=
            stFooter.ulManifestLen - sizeof(PKG_MANIFEST_HEAD_S)) {
        *pstrError = "the signed manifest is malformed";
        return -1;
    }
    pstTrailer->vecEntries.resize(pstTrailer->stHead.ulEntries);
    // data() of an empty vector may be null, which memcpy does not accept even for a size of 0.
    if (!pstTrailer->vecEntries.empty()) {
        memcpy(pstTrailer->vecEntries.data(), pstTrailer->vecManifest.data() + sizeof(PKG_MANIFEST_HEAD_S),
               pstTrailer->vecEntries.size() * sizeof(PKG_MANIFEST_ENTRY_S));
    }
    return 0;
}

// On -1 pstKey may be partly filled, so the caller has to discard it, as PKG_LoadKeyDir does.
int PKG_LoadPublicKey(const char* pszFile, PKG_PUBKEY_S* pstKey, std::string* pstrError) {
    if (PKG_Crypto() == nullptr) {
        *pstrError = std::string(pszFile) + " cannot be read without " + PKG_CRYPTO_LIBRARY;
        return -1;
    }
    PKG_Key key(PKG_Key::FromPemFile(pszFile));
    if (key.Get() == nullptr) {
        *pstrError = std::string(pszFile) + " is not a PEM public key";
        return -1;
    }
    if (!key.IsP256()) {
        *pstrError = std::string(pszFile) + " is not an EC P-256 key";
        return -1;
    }
    pstKey->strName = pszFile;
    if (key.PublicDer(&pstKey->vecDer) != 0) {
        *pstrError = std::string(pszFile) + ": the key cannot be encoded";
        return -1;
    }
    // The key id is the digest of the encoded public key, not of the PEM text or the file name:
    // renaming a key file changes only the name that is logged.
    PKG_Sha256Digest(pstKey->vecDer.data(), pstKey->vecDer.size(), pstKey->aucKeyId);
    return 0;
}

// pvecKeys is emptied first, pvecBad only appended to. A file that is not a usable key is reported
// there and not just skipped, because the callers count it: a board whose only key file is damaged
// still demands signatures.
void PKG_LoadKeyDir(const char* pszDir, std::vector<PKG_PUBKEY_S>* pvecKeys,
                    std::vector<std::string>* pvecBad) {
    pvecKeys->clear();
    // As opendir opens it, with the call that the updater links already (one import fewer).
    int fdDir = open(pszDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = fdDir >= 0 ? fdopendir(fdDir) : nullptr;
    if (pDir == nullptr) {
        // fdopendir takes over the descriptor only when it succeeds; after that closedir closes
        // it.
        if (fdDir >= 0) {
            close(fdDir);
        }
        return;
    }
    std::vector<std::string> vecNames;
    while (struct dirent* pEnt = readdir(pDir)) {
        std::string strName = pEnt->d_name;
        // "a.pub" is taken; ".pub" has no name before the suffix, ".a.pub" is hidden and
        // "a.pub.bak" ends differently, so these are passed over.
        if (strName.size() > 4 && strName[0] != '.' && strName.compare(strName.size() - 4, 4, ".pub") == 0) {
            vecNames.push_back(strName);
        }
    }
    closedir(pDir);
    // readdir gives no fixed order; sorted, the keys and the messages about bad ones come in the
    // same order on each run.
    std::sort(vecNames.begin(), vecNames.end());
    for (const std::string& strName : vecNames) {
        std::string strPath = std::string(pszDir) + "/" + strName;
        PKG_PUBKEY_S stKey;
        std::string strError;
        if (PKG_LoadPublicKey(strPath.c_str(), &stKey, &strError) != 0) {
            pvecBad->push_back(strError);
            continue;
        }
        pvecKeys->push_back(stKey);
    }
}

// Two lower-case digits per byte, high half first: 0x3f becomes "3f".
std::string PKG_KeyIdText(const uint8_t* pucKeyId) {
    static const char kHex[] = "0123456789abcdef";
    std::string str;
    for (size_t i = 0; i < PKG_SIG_KEY_ID_LEN; i++) {
        str += kHex[pucKeyId[i] >> 4];
        str += kHex[pucKeyId[i] & 0xf];
    }
    return str;
}

// Bit i stands for sub-image i: 0x5 gives "0 2", and 0 gives "none".
std::string PKG_ImageListText(uint32_t ulImages) {
    std::string str;
    for (uint32_t i = 0; i < 32; i++) {
        if (((ulImages >> i) & 1U) != 0) {
            str += (str.empty() ? "" : " ") + std::to_string(i);
        }
    }
    return str.empty() ? "none" : str;
}

namespace {

// Where a step of the check leaves it: go on, refused (the reason set, PKG_VerifyPackage returns 0), or
// failed to read (PKG_VerifyPackage returns -1).
enum class Step { kNext, kRefused, kFailed };

// Sets the reason and hands back the outcome in one expression, so that a step cannot refuse
// without saying why.
Step Refuse(PKG_VERIFY_S* pstResult, const std::string& strReason) {
    pstResult->strReason = strReason;
    return Step::kRefused;
}

Step Fail(PKG_VERIFY_S* pstResult, const std::string& strReason) {
    pstResult->strReason = strReason;
    return Step::kFailed;
}

// The trailer, present and well formed; its key id into the result.
Step ReadSignedTrailer(int fd, PKG_TRAILER_S* pstTrailer, PKG_VERIFY_S* pstResult) {
    std::string strError;
    if (PKG_ReadTrailer(fd, pstTrailer, &strError) != 0) {
        // A trailer that is there but malformed is reported as signed and refused, not as a
        // package without a signature.
        pstResult->bSigned = true;
        return Refuse(pstResult, strError);
    }
    if (!pstTrailer->bPresent) {
        return Refuse(pstResult, "the package is not signed");
    }
    pstResult->bSigned = true;
    // Filled in before the key is looked up, so that CheckSignature can name an unknown key in its
    // refusal.
    pstResult->strKeyId = PKG_KeyIdText(pstTrailer->stHead.aucKeyId);
    return Step::kNext;
}

// The signature over the manifest, by the trusted key of the trailer's key id (into *ppstKey).
Step CheckSignature(const PKG_TRAILER_S& stTrailer, const std::vector<PKG_PUBKEY_S>& vecKeys,
                    const PKG_PUBKEY_S** ppstKey, PKG_VERIFY_S* pstResult) {
    // The match is by key id alone. Two files with the same key have the same id, and then the
    // last one in vecKeys gives the name. The pointer handed out leads into vecKeys, which must
    // outlive it.
    const PKG_PUBKEY_S* pstKey = nullptr;
    for (const PKG_PUBKEY_S& stKey : vecKeys) {
        if (memcmp(stKey.aucKeyId, stTrailer.stHead.aucKeyId, PKG_SIG_KEY_ID_LEN) == 0) {
            pstKey = &stKey;
        }
    }
    if (pstKey == nullptr) {
        return Refuse(pstResult, "signed by key " + pstResult->strKeyId + ", which is not trusted");
    }
    uint8_t aucHash[PKG_SIG_SHA256_LEN];
    // Hashed over the manifest bytes as read from the file, not over anything rebuilt from the
    // parsed head and entries.
    PKG_Sha256Digest(stTrailer.vecManifest.data(), stTrailer.vecManifest.size(), aucHash);
    PKG_Key key(PKG_Key::FromDer(pstKey->vecDer));
    if (!key.VerifyDigest(aucHash, stTrailer.vecSignature)) {
        return Refuse(pstResult, "the signature does not verify with key " + pstResult->strKeyId);
    }
    *ppstKey = pstKey;
    return Step::kNext;
}

// The head's versions and the board list, as signed.
Step CheckSignedHead(int fd, const PKG_MANIFEST_HEAD_S& stMan, PKG_VERIFY_S* pstResult) {
    char acHead[UPDATE_PKG_HEAD_SIZE + UPDATE_PKG_COMPAT_SIZE];
    if (PKG_ReadAt(fd, 0, acHead, sizeof(acHead)) != 0) {
        return Fail(pstResult, "cannot read the package's head");
    }
    // The package's head is turned into manifest form by PKG_FillManifestHead, so both sides are
    // padded alike and whole fields can be compared. Only the filled fields are compared: the
    // magic, the count and the key id of stSeen stay zero.
    PKG_MANIFEST_HEAD_S stSeen{};
    PKG_FillManifestHead(acHead, &stSeen);
    if (memcmp(stSeen.acInnerVersion, stMan.acInnerVersion, sizeof(stSeen.acInnerVersion)) != 0 ||
        memcmp(stSeen.acNote, stMan.acNote, sizeof(stSeen.acNote)) != 0 ||
        memcmp(stSeen.acPubVersion, stMan.acPubVersion, sizeof(stSeen.acPubVersion)) != 0) {
        return Refuse(pstResult, "the head's versions differ from the signed manifest");
    }
    if (memcmp(acHead + UPDATE_PKG_HEAD_SIZE, stMan.acCompatList, UPDATE_PKG_COMPAT_SIZE) != 0) {
        return Refuse(pstResult, "the board list differs from the signed manifest");
    }
    return Step::kNext;
}

// Every entry of the table as signed, and nothing more, each between the header and the trailer.
Step CheckSignedTable(int fd, const PKG_TRAILER_S& stTrailer, PKG_VERIFY_S* pstResult) {
    UPDATE_FILE_STRUCT_S astTable[UPDATE_PKG_TABLE_MIN_ENTRIES];
    if (PKG_ReadTable(fd, stTrailer.ullFileSize, astTable) != 0) {
        return Fail(pstResult, "cannot read the sub-image table");
    }
    // One slot per table index, null where the manifest lists nothing, so the manifest may list
    // its entries in any order. The pointers lead into stTrailer.
    std::vector<const PKG_MANIFEST_ENTRY_S*> vecByIndex(UPDATE_PKG_TABLE_MIN_ENTRIES, nullptr);
    for (const PKG_MANIFEST_ENTRY_S& stEntry : stTrailer.vecEntries) {
        // The range test comes first because it guards the lookup after it. CheckSubImages relies
        // on both: it shifts by ulIndex and has room for one span per index.
        if (stEntry.ulIndex >= UPDATE_PKG_TABLE_MIN_ENTRIES || vecByIndex[stEntry.ulIndex] != nullptr) {
            return Refuse(pstResult, "the signed manifest lists index " + std::to_string(stEntry.ulIndex) +
                                         " out of range or twice");
        }
        vecByIndex[stEntry.ulIndex] = &stEntry;
    }
    for (uint32_t i = 0; i < UPDATE_PKG_TABLE_MIN_ENTRIES; i++) {
        const UPDATE_FILE_STRUCT_S& stTable = astTable[i];
        const PKG_MANIFEST_ENTRY_S* pstMan = vecByIndex[i];
        std::string strWho = "sub-image " + std::to_string(i) + " (" +
                             EntryName(stTable.FileName, sizeof(stTable.FileName)) + ")";
        // An unused slot that the manifest does not list either is fine. Past this test, an entry
        // on one side only is refused: a used slot without a signed entry is "not in" the
        // manifest, a signed entry with an empty slot is "missing from the table".
        if (stTable.FileLength == 0 && pstMan == nullptr) {
            continue;
        }
        if (pstMan == nullptr || stTable.FileLength == 0) {
            return Refuse(pstResult, strWho + " is " +
                                         (pstMan == nullptr ? "not in" : "missing from the table but in") +
                                         " the signed manifest");
        }
        // The names are compared as text up to the NUL, the numbers exactly.
        if (pstMan->ulLength != stTable.FileLength || pstMan->ulFileOffset != stTable.FileOffset ||
            pstMan->ulFlashOffset != stTable.FlashOffset ||
            EntryName(pstMan->acName, sizeof(pstMan->acName)) !=
                EntryName(stTable.FileName, sizeof(stTable.FileName))) {
            return Refuse(pstResult,
                          strWho + " differs from its signed entry (name, length, offset or flash offset)");
        }
        // The end is computed in 64 bits: 0xFFFFFF00 plus 0x200 would wrap to 0x100 in 32 bits and
        // seem to lie inside. A sub-image may end exactly where the trailer starts.
        if (pstMan->ulFileOffset < UPDATE_PKG_DATA_OFFSET ||
            static_cast<uint64_t>(pstMan->ulFileOffset) + pstMan->ulLength > stTrailer.ullStart) {
            return Refuse(pstResult, strWho + " does not lie between the header and the signature");
        }
    }
    return Step::kNext;
}

// The SHA-256 of every signed sub-image in ulImages (the ones a run reads) against the manifest. With bCrc
// the whole data region is read once for both, the CRC and the hashes on their own threads; otherwise only
// the bytes of those sub-images are read.
Step CheckSubImages(int fd, const PKG_TRAILER_S& stTrailer, uint32_t ulImages, bool bCrc,
                    PKG_VERIFY_S* pstResult) {
    // Relies on the steps before it: the signature covers the expected hashes, and the table check
    // has settled the indexes and the bounds of each entry.
    std::vector<const PKG_MANIFEST_ENTRY_S*> vecHashed;
    for (const PKG_MANIFEST_ENTRY_S& stEntry : stTrailer.vecEntries) {
        // With ulImages 0x6 only sub-images 1 and 2 are hashed. Other signed ones are left unread
        // or enter the CRC alone; ulHashed records which were taken.
        if (((ulImages >> stEntry.ulIndex) & 1U) != 0) {
            vecHashed.push_back(&stEntry);
            pstResult->ulHashed |= 1U << stEntry.ulIndex;
        }
    }
    // Large enough because the indexes are distinct and below the table size, so vecHashed cannot
    // hold more entries than that.
    PKG_HASH_SPAN_S astSpans[PKG_HASH_PASS_SPANS];
    for (size_t i = 0; i < vecHashed.size(); i++) {
        astSpans[i].ullOffset = vecHashed[i]->ulFileOffset;
        astSpans[i].ullLength = vecHashed[i]->ulLength;
    }
    uint32_t ulCrc = UPDATE_CRC32_MPEG2_INIT;
    std::string strError;
    // The CRC runs to the end of the file, the trailer included. Without it the range can stop at
    // the trailer, as no span reaches past ullStart.
    if (PKG_HashPass(fd, UPDATE_PKG_DATA_OFFSET, bCrc ? stTrailer.ullFileSize : stTrailer.ullStart,
                     bCrc ? &ulCrc : nullptr, astSpans, vecHashed.size(), &strError) != 0) {
        return Fail(pstResult, strError);
    }
    // Only handed on here; comparing it with the value from the head is left to the caller. It is
    // set even when a hash below does not match.
    if (bCrc) {
        pstResult->bCrcComputed = true;
        pstResult->ulCrc = ulCrc;
    }
    // Span i was made from vecHashed[i], so the digests are matched by position.
    for (size_t i = 0; i < vecHashed.size(); i++) {
        const PKG_MANIFEST_ENTRY_S& stEntry = *vecHashed[i];
        if (memcmp(astSpans[i].aucSha256, stEntry.aucSha256, PKG_SIG_SHA256_LEN) != 0) {
            return Refuse(pstResult, "sub-image " + std::to_string(stEntry.ulIndex) + " (" +
                                         EntryName(stEntry.acName, sizeof(stEntry.acName)) +
                                         ") does not match its signed SHA-256");
        }
    }
    return Step::kNext;
}

}  // namespace

// Returns 0 for a refused package as well, so a caller has to look at bOk and not at the return
// value alone. The signature is checked before anything is compared with the manifest, and the
// sub-images, the longest read, come last.
int PKG_VerifyPackage(const char* pszFile, const std::vector<PKG_PUBKEY_S>& vecKeys, uint32_t ulImages,
                      bool bCrc, PKG_VERIFY_S* pstResult) {
    *pstResult = PKG_VERIFY_S{};
    // Each step reads through this one descriptor, so another file renamed onto the path meanwhile
    // does not mix two packages in one check.
    UPDATE_Fd fd(open(pszFile, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        pstResult->strReason = std::string("cannot open ") + pszFile + ": " + strerror(errno);
        return -1;
    }
    PKG_TRAILER_S stTrailer;
    const PKG_PUBKEY_S* pstKey = nullptr;
    Step eStep = ReadSignedTrailer(fd.Get(), &stTrailer, pstResult);
    if (eStep == Step::kNext) {
        eStep = CheckSignature(stTrailer, vecKeys, &pstKey, pstResult);
    }
    if (eStep == Step::kNext) {
        eStep = CheckSignedHead(fd.Get(), stTrailer.stHead, pstResult);
    }
    if (eStep == Step::kNext) {
        eStep = CheckSignedTable(fd.Get(), stTrailer, pstResult);
    }
    if (eStep == Step::kNext) {
        eStep = CheckSubImages(fd.Get(), stTrailer, ulImages, bCrc, pstResult);
    }
    if (eStep == Step::kNext) {
        // pstKey is set by now: CheckSignature returns kNext only after storing it. bOk is set
        // here alone, once all five steps have passed.
        pstResult->strKeyName = pstKey->strName;
        pstResult->bOk = true;
    }
    return eStep == Step::kFailed ? -1 : 0;
}

// --- device policy ---------------------------------------------------------------------------------------

int UPDATE_CheckPackageSignature(const char* pszBinFile, uint32_t ulImages, int iCheckCrc, uint32_t ulCrc,
                                 int* piCrcOk) {
    *piCrcOk = 0;
    // Held in a string of its own because pszKeyDir points into it until the end of the function.
    const std::string strKeyDir = UPDATE_GetFiles().Where(UPDATE_TRUSTED_KEYS_DIR);
    const char* pszKeyDir = strKeyDir.c_str();
    PKG_CryptoWithoutConfig();
    std::vector<PKG_PUBKEY_S> vecKeys;
    std::vector<std::string> vecBad;
    PKG_LoadKeyDir(pszKeyDir, &vecKeys, &vecBad);
    for (const std::string& str : vecBad) {
        UPDATE_LOG(MOD_UPDATE, "trusted key ignored: %s\n", str.c_str());
    }
    // Key files that could not be used count as well. With only such files the check goes on with
    // an empty key list, and no package can pass it.
    if (vecKeys.empty() && vecBad.empty()) {
        UPDATE_LOG(MOD_UPDATE, "no trusted key in %s: package signatures are not checked\n", pszKeyDir);
        return 0;
    }
    PKG_VERIFY_S stResult;
    // The return value is not needed: bOk stays false for a refusal and for a read error alike,
    // and strReason is set in both cases.
    PKG_VerifyPackage(pszBinFile, vecKeys, ulImages, iCheckCrc != 0, &stResult);
    if (!stResult.bOk) {
        UPDATE_LOG(MOD_UPDATE, "package %s refused: %s\n", pszBinFile, stResult.strReason.c_str());
        return UPDATE_ERR_SIGNATURE;
    }
    UPDATE_LOG(MOD_UPDATE, "package signed by trusted key %s (key id %s)\n", stResult.strKeyName.c_str(),
               stResult.strKeyId.c_str());
    UPDATE_LOG_ONLY(MOD_UPDATE, "signed sub-images checked by their SHA-256: %s\n",
                    PKG_ImageListText(stResult.ulHashed).c_str());
    // A CRC that differs is not an error of this function: it still returns 0 and leaves *piCrcOk
    // at 0 for the caller to judge.
    if (iCheckCrc != 0 && stResult.bCrcComputed) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "Read head crc: %u, count file crc: %u.", ulCrc, stResult.ulCrc);
        *piCrcOk = stResult.ulCrc == ulCrc ? 1 : 0;
    }
    return 0;
}

// Uses the same rule as UPDATE_CheckPackageSignature: a damaged key file is enough to make the
// board one that demands signatures.
bool UPDATE_HasTrustedKeysIn(const char* pszKeyDir) {
    PKG_CryptoWithoutConfig();
    std::vector<PKG_PUBKEY_S> vecKeys;
    std::vector<std::string> vecBad;
    PKG_LoadKeyDir(pszKeyDir, &vecKeys, &vecBad);
    return !vecKeys.empty() || !vecBad.empty();
}

int UPDATE_CheckRawImageAllowed() {
    // Without any key file raw images are allowed, just as unsigned packages are. With one they
    // are refused outright, since this path has no signature to check.
    if (!UPDATE_HasTrustedKeysIn(UPDATE_GetFiles().Where(UPDATE_TRUSTED_KEYS_DIR).c_str())) {
        return 0;
    }
    UPDATE_LOG(MOD_UPDATE, "raw image load refused: this board takes only packages signed by a key in %s\n",
               UPDATE_TRUSTED_KEYS_DIR);
    return UPDATE_ERR_SIGNATURE;
}
