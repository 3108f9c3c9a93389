// The signature format stays what it was: a package and a key pair made by the tools before signatures
// went through libcrypto (tests/package/fixtures/signed) verify as before, and a package signed now
// carries the same manifest, key id and footer, with a DER signature that the old reader takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "package/crc32_mpeg2.h"
#include "package/head.h"
#include "package/package.h"
#include "package/sign/signature.h"
#include "package_fixture.h"
#include "update-pkg/signer.h"

namespace {

const std::string kFixtures = UPDATE_TEST_FIXTURES "/signed/";
const char kKeyId[] = "070ae8ca64f6735bef7dad2cb1b90d6ab3e041d3ead9256f756440c182ea16d2";

// The parts of a signed package, split as a reader from before would split them.
struct Parts {
    std::string strBody;  // from the end of the head (board list, table, sub-images) to the trailer
    std::string strManifest;
    std::string strSignature;
    PKG_SIG_FOOTER_S stFooter{};
};

Parts Split(const std::string& bytes) {
    Parts parts;
    memcpy(&parts.stFooter, bytes.data() + bytes.size() - sizeof(PKG_SIG_FOOTER_S), sizeof(PKG_SIG_FOOTER_S));
    size_t ulTrailer =
        parts.stFooter.ulManifestLen + parts.stFooter.ulSignatureLen + sizeof(PKG_SIG_FOOTER_S);
    size_t ulStart = bytes.size() - ulTrailer;
    parts.strBody = bytes.substr(UPDATE_PKG_HEAD_SIZE, ulStart - UPDATE_PKG_HEAD_SIZE);
    parts.strManifest = bytes.substr(ulStart, parts.stFooter.ulManifestLen);
    parts.strSignature = bytes.substr(ulStart + parts.stFooter.ulManifestLen, parts.stFooter.ulSignatureLen);
    return parts;
}

// One DER INTEGER of an ECDSA-Sig-Value at *pos, as strict DER has it: positive, no needless leading
// zero, at most 33 bytes for P-256.
bool StrictInteger(const std::string& der, size_t* pos) {
    if (*pos + 2 > der.size() || der[*pos] != 0x02) {
        return false;
    }
    size_t len = static_cast<unsigned char>(der[*pos + 1]);
    size_t at = *pos + 2;
    if (len == 0 || len > 33 || at + len > der.size()) {
        return false;
    }
    unsigned char first = static_cast<unsigned char>(der[at]);
    if ((first & 0x80) != 0 ||
        (first == 0 && (len == 1 || (static_cast<unsigned char>(der[at + 1]) & 0x80) == 0))) {
        return false;
    }
    *pos = at + len;
    return true;
}

bool StrictEcdsaDer(const std::string& der) {
    if (der.size() < 8 || der[0] != 0x30 || static_cast<unsigned char>(der[1]) != der.size() - 2) {
        return false;
    }
    size_t pos = 2;
    return StrictInteger(der, &pos) && StrictInteger(der, &pos) && pos == der.size();
}

class SignatureFormat : public PackageDir {
  protected:
    PKG_PUBKEY_S Key(const std::string& name = "signer.pub") {
        PKG_PUBKEY_S key;
        std::string error;
        EXPECT_EQ(0, PKG_LoadPublicKey((kFixtures + name).c_str(), &key, &error)) << error;
        return key;
    }
    // The head's text up to its CRC: "INNER$NOTE$PUBLIC$".
    static std::string HeadFields(const std::string& bytes) {
        std::string head = bytes.substr(0, bytes.find('\0'));
        return head.substr(0, head.rfind('$') + 1);
    }
    static uint32_t HeadCrc(const std::string& bytes) {
        UPDATE_PKG_HEAD_S head{};
        UPDATE_ParseHead(bytes.data(), UPDATE_PKG_HEAD_SIZE, &head);
        return head.ulCrc;
    }
};

TEST_F(SignatureFormat, PackageSignedByTheOldToolsVerifies) {
    PKG_PUBKEY_S key = Key();
    EXPECT_EQ(kKeyId, PKG_KeyIdText(key.aucKeyId));
    std::string bytes = ReadBytes(kFixtures + "signed.bin");
    for (bool crc : {true, false}) {
        PKG_VERIFY_S result;
        ASSERT_EQ(0,
                  PKG_VerifyPackage((kFixtures + "signed.bin").c_str(), {key}, PKG_IMAGES_ALL, crc, &result));
        EXPECT_TRUE(result.bOk) << result.strReason;
        EXPECT_EQ(kKeyId, result.strKeyId);
        EXPECT_EQ((1U << 3) | (1U << 8), result.ulHashed);
        if (crc) {
            EXPECT_EQ(HeadCrc(bytes), result.ulCrc);
        }
    }
    // One byte of the signature changed is refused.
    std::string bad = bytes;
    bad[bad.size() - sizeof(PKG_SIG_FOOTER_S) - 5] ^= 0x01;
    WriteBytes(Path("bad.bin"), bad);
    PKG_VERIFY_S result;
    ASSERT_EQ(0, PKG_VerifyPackage(Path("bad.bin").c_str(), {key}, PKG_IMAGES_ALL, false, &result));
    EXPECT_FALSE(result.bOk);
    EXPECT_EQ("the signature does not verify with key " + std::string(kKeyId), result.strReason);
}

TEST_F(SignatureFormat, KeyWithItsPointCompressedHasTheSameKeyId) {
    PKG_PUBKEY_S plain = Key();
    PKG_PUBKEY_S compressed = Key("signer-compressed.pub");
    EXPECT_EQ(plain.vecDer, compressed.vecDer);
    EXPECT_EQ(kKeyId, PKG_KeyIdText(compressed.aucKeyId));
}

TEST_F(SignatureFormat, PackageSignedNowKeepsEveryByteButTheSignatureAndTheCrc) {
    std::string old = ReadBytes(kFixtures + "signed.bin");
    Parts before = Split(old);
    // Signed afresh from the unsigned package, and signed again over the old signature.
    for (const char* from : {"unsigned.bin", "signed.bin"}) {
        SCOPED_TRACE(from);
        WriteBytes(Path("Program.bin"), ReadBytes(kFixtures + from));
        std::string error;
        ASSERT_EQ(0, PKG_SignPackage(Path("Program.bin").c_str(), (kFixtures + "signer.key").c_str(), &error))
            << error;
        std::string now = ReadBytes(Path("Program.bin"));
        Parts after = Split(now);
        EXPECT_EQ(before.strBody, after.strBody);
        EXPECT_EQ(before.strManifest, after.strManifest);
        EXPECT_EQ(0, memcmp(before.stFooter.acMagic, after.stFooter.acMagic, PKG_SIG_MAGIC_LEN));
        EXPECT_EQ(before.stFooter.ulVersion, after.stFooter.ulVersion);
        EXPECT_EQ(before.stFooter.ulManifestLen, after.stFooter.ulManifestLen);
        EXPECT_EQ(after.strSignature.size(), after.stFooter.ulSignatureLen);
        EXPECT_TRUE(StrictEcdsaDer(after.strSignature));
        EXPECT_TRUE(StrictEcdsaDer(before.strSignature));
        // The head: the same three fields, and the CRC of the data region as it now is.
        EXPECT_EQ(HeadFields(old), HeadFields(now));
        EXPECT_EQ(CRC32_Mpeg2(now.data() + UPDATE_PKG_DATA_OFFSET, now.size() - UPDATE_PKG_DATA_OFFSET,
                              UPDATE_CRC32_MPEG2_INIT),
                  HeadCrc(now));
        PKG_VERIFY_S result;
        ASSERT_EQ(0, PKG_VerifyPackage(Path("Program.bin").c_str(), {Key()}, PKG_IMAGES_ALL, true, &result));
        EXPECT_TRUE(result.bOk) << result.strReason;
        EXPECT_EQ(HeadCrc(now), result.ulCrc);
    }
}

}  // namespace
