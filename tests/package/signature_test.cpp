// Signed packages: the reader that knows nothing of signatures takes a signed package as before; the check
// finds every change that the CRC alone would let through; the board's policy with and without keys.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "package/crc32_mpeg2.h"
#include "package/head.h"
#include "package/package.h"
#include "package/sign/signature.h"
#include "package_fixture.h"
#include "support/key_folder.h"
#include "update-pkg/signer.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

class Signed : public PackageDir {
  protected:
    void SetUp() override {
        PackageDir::SetUp();
        std::string error;
        ASSERT_EQ(0, PKG_GenerateKey(Path("own"), &error)) << error;
        ASSERT_EQ(0, PKG_GenerateKey(Path("other"), &error)) << error;
        ASSERT_EQ(0, mkdir(Path("keys").c_str(), 0755));
        ASSERT_EQ(0, mkdir(Path("nokeys").c_str(), 0755));
    }
    std::string Package(const std::string& name = "Program.bin") {
        return Build({{3, Pattern(70000, 3)}, {5, Pattern(5000, 5)}, {8, Pattern(900, 8)}}, name);
    }
    std::string SignedPackage(const std::string& key = "own", const std::string& name = "Program.bin") {
        std::string pkg = Package(name);
        std::string error;
        EXPECT_EQ(0, PKG_SignPackage(pkg.c_str(), Path(key + ".key").c_str(), &error)) << error;
        return pkg;
    }
    PKG_VERIFY_S Verify(const std::string& pkg, const std::string& key = "own",
                        uint32_t images = PKG_IMAGES_ALL, bool crc = true) {
        PKG_PUBKEY_S stKey;
        std::string error;
        EXPECT_EQ(0, PKG_LoadPublicKey(Path(key + ".pub").c_str(), &stKey, &error)) << error;
        PKG_VERIFY_S result;
        EXPECT_EQ(0, PKG_VerifyPackage(pkg.c_str(), {stKey}, images, crc, &result));
        return result;
    }
    // The CRC of the data region written into the head, as anyone can do.
    static void FixCrc(const std::string& pkg) {
        std::string bytes = ReadBytes(pkg);
        uint32_t crc = CRC32_Mpeg2(bytes.data() + UPDATE_PKG_DATA_OFFSET,
                                   bytes.size() - UPDATE_PKG_DATA_OFFSET, UPDATE_CRC32_MPEG2_INIT);
        UPDATE_PKG_HEAD_S head{};
        UPDATE_ParseHead(bytes.data(), UPDATE_PKG_HEAD_SIZE, &head);
        std::string text = std::string(head.szInnerVersion) + "$" + head.szNote + "$" + head.szPubVersion +
                           "$" + std::to_string(crc);
        text.resize(UPDATE_PKG_HEAD_SIZE, '\0');
        Patch(pkg, 0, text);
    }
    // One byte of the file changed.
    static void Flip(const std::string& pkg, long offset) {
        std::string bytes = ReadBytes(pkg);
        Patch(pkg, offset, std::string(1, static_cast<char>(bytes.at(static_cast<size_t>(offset)) ^ 0x01)));
    }
    static uint32_t HeadCrc(const std::string& pkg) {
        std::string bytes = ReadBytes(pkg);
        UPDATE_PKG_HEAD_S head{};
        UPDATE_ParseHead(bytes.data(), UPDATE_PKG_HEAD_SIZE, &head);
        return head.ulCrc;
    }
};

// A reader that never looks for the trailer reads the same table and the same sub-images, and the CRC in
// the head, computed over the data region with the trailer in it, passes its check.
TEST_F(Signed, TodaysReaderTakesASignedPackageAsBefore) {
    std::string plain = Package("plain.bin");
    std::string pkg = SignedPackage();
    ASSERT_GT(ReadBytes(pkg).size(), ReadBytes(plain).size());
    EXPECT_EQ(0, UPDATE_CheckCrc(HeadCrc(pkg), pkg.c_str()));
    std::unique_ptr<UPDATE_FILE_STRUCT_S, FreeDeleter> a(UPDATE_GetFileStruct(plain.c_str()));
    std::unique_ptr<UPDATE_FILE_STRUCT_S, FreeDeleter> b(UPDATE_GetFileStruct(pkg.c_str()));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(0, memcmp(a.get(), b.get(), UPDATE_PKG_TABLE_MIN_ENTRIES * sizeof(UPDATE_FILE_STRUCT_S)));
    for (uint32_t index : {3U, 5U, 8U}) {
        const UPDATE_FILE_STRUCT_S& entry = b.get()[index];
        std::string out = Path("out" + std::to_string(index));
        ASSERT_EQ(0, UPDATE_UnpackFile(pkg.c_str(), entry.FileOffset, entry.FileLength, out.c_str()));
        EXPECT_EQ(ReadBytes(Path("image" + std::to_string(index))), ReadBytes(out)) << index;
    }
    // The signed package is the plain one with the trailer behind it; only the head's CRC differs.
    std::string p = ReadBytes(plain), s = ReadBytes(pkg);
    EXPECT_EQ(p.substr(UPDATE_PKG_HEAD_SIZE),
              s.substr(UPDATE_PKG_HEAD_SIZE, p.size() - UPDATE_PKG_HEAD_SIZE));
}

TEST_F(Signed, SigningAgainReplacesTheTrailer) {
    std::string pkg = SignedPackage("own");
    size_t once = ReadBytes(pkg).size();
    std::string error;
    ASSERT_EQ(0, PKG_SignPackage(pkg.c_str(), Path("other.key").c_str(), &error)) << error;
    EXPECT_LE(ReadBytes(pkg).size(), once + 2);  // DER signatures differ by a byte or two, no second trailer
    EXPECT_TRUE(Verify(pkg, "other").bOk) << Verify(pkg, "other").strReason;
    EXPECT_FALSE(Verify(pkg, "own").bOk);
    EXPECT_EQ(0, UPDATE_CheckCrc(HeadCrc(pkg), pkg.c_str()));
}

// Every change after signing is found, also when the CRC has been made right again.
TEST_F(Signed, EveryChangeIsFoundWithTheCrcMadeRight) {
    struct Case {
        const char* name;
        void (*change)(Signed* t, const std::string& pkg);
        const char* reason;
    } cases[] = {
        {"one byte of sub-image 5", [](Signed*, const std::string& p) { Flip(p, 4096 + 70000 + 17); },
         "sub-image 5 (image5) does not match its signed SHA-256"},
        {"last byte of sub-image 8",
         [](Signed*, const std::string& p) { Flip(p, 4096 + 70000 + 5000 + 899); },
         "sub-image 8 (image8) does not match its signed SHA-256"},
        {"flash offset of entry 3",
         [](Signed*, const std::string& p) {
             PatchU32(p, UPDATE_PKG_ENTRY_OFFSET + 3 * 144 + 136, 0x100000);
         },
         "sub-image 3 (image3) differs from its signed entry (name, length, offset or flash offset)"},
        {"length of entry 8",
         [](Signed*, const std::string& p) { PatchU32(p, UPDATE_PKG_ENTRY_OFFSET + 8 * 144 + 128, 899); },
         "sub-image 8 (image8) differs from its signed entry (name, length, offset or flash offset)"},
        {"an entry added",
         [](Signed*, const std::string& p) {
             PatchU32(p, UPDATE_PKG_ENTRY_OFFSET + 9 * 144 + 128, 100);
             PatchU32(p, UPDATE_PKG_ENTRY_OFFSET + 9 * 144 + 132, 4096);
         },
         "sub-image 9 () is not in the signed manifest"},
        {"public version", [](Signed*, const std::string& p) { Patch(p, 0, "I1$$B0118$"); },
         "the head's versions differ from the signed manifest"},
        {"board list", [](Signed*, const std::string& p) { Patch(p, 256, "NVR-TEST-BOARE"); },
         "the board list differs from the signed manifest"},
        {"a byte of the manifest",
         [](Signed*, const std::string& p) { Patch(p, 4096 + 75900 + 8 + 32 + 200, "x"); },
         "the signature does not verify with key "},
    };
    for (const Case& c : cases) {
        std::string pkg = SignedPackage();
        c.change(this, pkg);
        FixCrc(pkg);
        EXPECT_EQ(0, UPDATE_CheckCrc(HeadCrc(pkg), pkg.c_str())) << c.name;
        PKG_VERIFY_S result = Verify(pkg);
        EXPECT_FALSE(result.bOk) << c.name;
        EXPECT_EQ(0U, result.strReason.find(c.reason)) << c.name << ": " << result.strReason;
    }
}

// Only the sub-images a run reads are hashed: a byte changed in another one does not stop the run, one in
// a read sub-image does, whether the CRC is computed in the same pass or not. The table entries of every
// sub-image are checked all the same.
TEST_F(Signed, OnlyTheSubImagesTheRunReadsAreHashed) {
    const long at5 = 4096 + 70000 + 17;  // a byte of sub-image 5
    struct Case {
        const char* name;
        uint32_t images;
        long flip;  // 0: nothing changed
        bool ok;
        uint32_t hashed;
    } cases[] = {
        {"nothing changed, all", PKG_IMAGES_ALL, 0, true, (1U << 3) | (1U << 5) | (1U << 8)},
        {"nothing changed, 3 only", 1U << 3, 0, true, 1U << 3},
        {"5 changed, 3 and 8 read", (1U << 3) | (1U << 8), at5, true, (1U << 3) | (1U << 8)},
        {"5 changed, 5 read", 1U << 5, at5, false, 1U << 5},
        {"5 changed, all read", PKG_IMAGES_ALL, at5, false, (1U << 3) | (1U << 5) | (1U << 8)},
        {"5 changed, an absent index read", 1U << 9, at5, true, 0},
    };
    for (const Case& c : cases) {
        for (bool crc : {true, false}) {
            std::string what = std::string(c.name) + (crc ? ", with the CRC" : ", without the CRC");
            std::string pkg = SignedPackage();
            if (c.flip != 0) {
                Flip(pkg, c.flip);
                FixCrc(pkg);
            }
            PKG_VERIFY_S result = Verify(pkg, "own", c.images, crc);
            EXPECT_EQ(c.ok, result.bOk) << what << ": " << result.strReason;
            EXPECT_EQ(c.hashed, result.ulHashed) << what;
            if (!c.ok) {
                EXPECT_EQ("sub-image 5 (image5) does not match its signed SHA-256", result.strReason) << what;
            }
            EXPECT_EQ(crc, result.bCrcComputed) << what;
            if (crc && c.ok) {
                EXPECT_EQ(HeadCrc(pkg), result.ulCrc) << what;
            }
        }
    }
    // An entry of a sub-image that is not read still has to match the manifest.
    std::string pkg = SignedPackage();
    PatchU32(pkg, UPDATE_PKG_ENTRY_OFFSET + 8 * 144 + 136, 0x100000);
    PKG_VERIFY_S result = Verify(pkg, "own", 1U << 3, false);
    EXPECT_FALSE(result.bOk);
    EXPECT_EQ("sub-image 8 (image8) differs from its signed entry (name, length, offset or flash offset)",
              result.strReason);
}

TEST_F(Signed, UnsignedOtherKeyAndBrokenTrailerAreRefused) {
    std::string plain = Package("plain.bin");
    PKG_VERIFY_S r = Verify(plain);
    EXPECT_FALSE(r.bOk);
    EXPECT_FALSE(r.bSigned);
    EXPECT_EQ("the package is not signed", r.strReason);

    std::string other = SignedPackage("other", "other.bin");
    r = Verify(other, "own");
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(0U, r.strReason.find("signed by key ")) << r.strReason;
    EXPECT_NE(std::string::npos, r.strReason.find(", which is not trusted")) << r.strReason;

    // A footer whose lengths reach before the data region.
    std::string broken = SignedPackage("own", "broken.bin");
    size_t size = ReadBytes(broken).size();
    PatchU32(broken, static_cast<long>(size - 8), 0x7fffffff);
    r = Verify(broken);
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ("the signature trailer is malformed", r.strReason);
}

TEST_F(Signed, BoardWithoutKeyChecksNothingAndSaysSo) {
    for (bool sign : {false, true}) {
        std::string pkg = sign ? SignedPackage() : Package();
        int crcOk = 7;
        KeyFolder folder(Path("nokeys"));
        EXPECT_EQ(0, UPDATE_CheckPackageSignature(pkg.c_str(), PKG_IMAGES_ALL, 1, HeadCrc(pkg), &crcOk));
        EXPECT_EQ(0, crcOk);  // not computed: the caller checks the CRC as before
    }
    EXPECT_NE(std::string::npos,
              Log().find("no trusted key in " + Path("nokeys") + ": package signatures are not checked\n"))
        << Log();
}

TEST_F(Signed, BoardWithKeyTakesOnlyWhatItsOwnerSigned) {
    ASSERT_EQ(0, rename(Path("own.pub").c_str(), Path("keys/own.pub").c_str()));
    const std::string keys = Path("keys");
    KeyFolder folder(keys);
    struct Case {
        const char* name;
        std::string pkg;
        int check;
        int crcOk;
    } cases[] = {
        {"signed", SignedPackage("own", "good.bin"), 0, 1},
        {"unsigned", Package("plain.bin"), UPDATE_ERR_SIGNATURE, 0},
        {"other key", SignedPackage("other", "other.bin"), UPDATE_ERR_SIGNATURE, 0},
    };
    for (const Case& c : cases) {
        int crcOk = 7;
        EXPECT_EQ(c.check,
                  UPDATE_CheckPackageSignature(c.pkg.c_str(), PKG_IMAGES_ALL, 1, HeadCrc(c.pkg), &crcOk))
            << c.name;
        EXPECT_EQ(c.crcOk, crcOk) << c.name;
    }
    // A signed package whose head CRC is wrong passes the signature, and the CRC is found wrong in the pass.
    std::string bad = SignedPackage("own", "badcrc.bin");
    int crcOk = 7;
    EXPECT_EQ(0, UPDATE_CheckPackageSignature(bad.c_str(), PKG_IMAGES_ALL, 1, HeadCrc(bad) + 1, &crcOk));
    EXPECT_EQ(0, crcOk);
    std::string log = Log();
    EXPECT_NE(std::string::npos,
              log.find("package " + Path("plain.bin") + " refused: the package is not signed\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find("package signed by trusted key " + keys + "/own.pub (key id "))
        << log;
}

TEST_F(Signed, KeyFolderWithOnlyUnreadableKeysRefusesEverything) {
    WriteBytes(Path("keys/broken.pub"), "not a key\n");
    std::string pkg = SignedPackage();
    int crcOk = 0;
    KeyFolder folder(Path("keys"));
    EXPECT_EQ(UPDATE_ERR_SIGNATURE, UPDATE_CheckPackageSignature(pkg.c_str(), PKG_IMAGES_ALL, 1, 0, &crcOk));
    EXPECT_NE(std::string::npos,
              Log().find("trusted key ignored: " + Path("keys/broken.pub") + " is not a PEM public key\n"))
        << Log();
}

TEST_F(Signed, AnyKeyFileMakesTheBoardOneThatTakesOnlySignedPackages) {
    EXPECT_FALSE(UPDATE_HasTrustedKeysIn(Path("nokeys").c_str()));
    EXPECT_FALSE(UPDATE_HasTrustedKeysIn(Path("keys").c_str()));  // empty
    WriteBytes(Path("keys/readme.txt"), "not a key file name\n");
    EXPECT_FALSE(UPDATE_HasTrustedKeysIn(Path("keys").c_str()));
    WriteBytes(Path("keys/broken.pub"), "not a key\n");
    EXPECT_TRUE(UPDATE_HasTrustedKeysIn(Path("keys").c_str()));  // refused keys still make it a signed board
    ASSERT_EQ(0, rename(Path("own.pub").c_str(), Path("keys/own.pub").c_str()));
    EXPECT_TRUE(UPDATE_HasTrustedKeysIn(Path("keys").c_str()));
}

}  // namespace
