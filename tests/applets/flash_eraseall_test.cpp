// flash_eraseall against a stand-in MTD driver on a harmless character device (/dev/null).
#include "applets/flash_eraseall.h"

#include <gtest/gtest.h>

#include "applet_harness.h"

namespace {

using harness::Outcome;

// Drives the applet against the fake driver: a test sets the fields of harness::g_fake it cares
// about, calls Erase(), then compares the exit status, both output streams and the request log.
// The directory belongs to one test, so logs of different tests do not mix.
class EraseallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        if (!harness::CanStartSelf()) {
            GTEST_SKIP() << "this program cannot start a copy of itself here";
        }
        // The whole fake is replaced, which drops whatever an earlier test or table row set.
        // eraseLog has to be filled in afterwards, because the assignment overwrites it too.
        harness::g_fake = harness::FakeMtd();
        harness::g_fake.eraseLog = dir / "log";
    }
    Outcome Erase(const std::string& device = "/dev/null") {
        return harness::Run({"flash_eraseall", device}, dir);
    }
    std::string Log() { return ReadFileText(dir / "log"); }

    TempDir dir{"applet_test"};
};

// Builds the progress text for one offset, with start in hex and the percentage padded to two
// places. It begins with a carriage return and has no line end, so successive texts overwrite each
// other on a terminal; callers add the final newline themselves.
std::string ProgressLine(uint32_t kib, uint32_t start, unsigned percent) {
    char buf[96];
    snprintf(buf, sizeof buf, "\rErasing %u Kibyte @ %x - %2u%% complete.", kib, start, percent);
    return buf;
}

TEST_F(EraseallTest, ErasesEveryBlockOfA128MiBChipWithProgress) {
    harness::g_fake.size = 0x8000000;
    harness::g_fake.erasesize = 0x20000;
    Outcome r = Erase();
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    std::string expected, log;
    for (uint32_t start = 0; start < 0x8000000; start += 0x20000) {
        // The product needs 64 bits: at block 328, start 0x2900000, start * 100 is 4299161600 and
        // no longer fits 32 bits. The percentage expected there is 32.
        expected += ProgressLine(128, start, static_cast<unsigned>(uint64_t{start} * 100 / 0x8000000));
        char line[32];
        // A good block leaves two log lines, the bad-block query and then the erased offset in
        // hex.
        snprintf(line, sizeof line, "query\n%x\n", start);
        log += line;
    }
    // The closing text carries the device size as its offset, one step past the last block, and is
    // the one that ends with a newline.
    expected += ProgressLine(128, 0x8000000, 100) + "\n";
    EXPECT_EQ(expected, r.out);
    // Literal text ties the padding of a one-digit percentage and the width of 100% to something
    // other than ProgressLine().
    EXPECT_EQ(0u, r.out.find("\rErasing 128 Kibyte @ 0 -  0% complete."));
    EXPECT_NE(std::string::npos, r.out.find("\rErasing 128 Kibyte @ 8000000 - 100% complete.\n"));
    EXPECT_EQ(log, Log());
}

TEST_F(EraseallTest, SkipsABadBlockWithoutErasingIt) {
    harness::g_fake.size = 0x80000;
    harness::g_fake.erasesize = 0x20000;
    harness::g_fake.bad = {0x20000};
    Outcome r = Erase();
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    // Four blocks would give 0, 25, 50 and 75 percent. The 25 is absent because the bad block is
    // found before its progress is printed.
    EXPECT_EQ(ProgressLine(128, 0, 0) + "update: \nSkipping bad block at 0x00020000\n" +
                  ProgressLine(128, 0x40000, 50) + ProgressLine(128, 0x60000, 75) +
                  ProgressLine(128, 0x80000, 100) + "\n",
              r.out);
    // The second query is followed by the next query and not by 20000, which shows that the bad
    // block was asked about but not erased.
    EXPECT_EQ("query\n0\nquery\nquery\n40000\nquery\n60000\n", Log());
}

TEST_F(EraseallTest, NandBlockThatFailsToEraseIsMarkedBadAndTheEraseGoesOn) {
    harness::g_fake.size = 0x80000;
    harness::g_fake.erasesize = 0x20000;
    harness::g_fake.weak = {0x20000};
    Outcome r = Erase();
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    // Here the 25 percent text is present, since progress is printed before the erase is tried.
    EXPECT_EQ(ProgressLine(128, 0, 0) + ProgressLine(128, 0x20000, 25) +
                  "update: \nMarked bad block at 0x00020000 (erase failed)\n" +
                  ProgressLine(128, 0x40000, 50) + ProgressLine(128, 0x60000, 75) +
                  ProgressLine(128, 0x80000, 100) + "\n",
              r.out);
    // A refused erase logs no offset, so "mark 20000" stands where 20000 would.
    EXPECT_EQ("query\n0\nquery\nmark 20000\nquery\n40000\nquery\n60000\n", Log());
}

struct WeakBlockFailure {
    const char* name;
    unsigned char type;
    // Error for erasing a block listed in weak. Other blocks still erase, hence the 0 in each
    // expected log.
    int weakErrno;
    // Error for the request that marks a block bad. The rows with 0 here end before that request,
    // as their logs show.
    int markErrno;
    const char* err;
    const char* log;
};

TEST_F(EraseallTest, OnlyAnEioOnNandMarksABlockAnythingElseEndsTheErase) {
    const WeakBlockFailure cases[] = {
        {"NAND erase refused otherwise", MTD_NANDFLASH, EROFS, 0,
         "update: ioctl 0x40084d02 failed (error Read-only file system)\n", "query\n0\nquery\n"},
        {"NOR erase fails with EIO", MTD_NORFLASH, EIO, 0,
         "update: ioctl 0x40084d02 failed (error Input/output error)\n", "query\n0\nquery\n"},
        {"the mark is refused", MTD_NANDFLASH, EIO, EIO,
         "update: MEMSETBADBLOCK error (error Input/output error)\n", "query\n0\nquery\nmark 20000\n"},
    };
    for (const WeakBlockFailure& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest runs SetUp() once per test, so each row calls it again to get the fake's defaults
        // back.
        SetUp();
        unlink((dir / "log").c_str());
        harness::g_fake.size = 0x80000;
        harness::g_fake.erasesize = 0x20000;
        harness::g_fake.type = c.type;
        harness::g_fake.weak = {0x20000};
        harness::g_fake.weakErrno = c.weakErrno;
        harness::g_fake.markErrno = c.markErrno;
        Outcome r = Erase();
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.log, Log());
    }
}

TEST_F(EraseallTest, NorWithoutBadBlockSupportIsErasedSilently) {
    harness::g_fake.type = MTD_NORFLASH;
    // The same refusal ends the run on NAND, as the first row of FailuresEndWithOneLineAndStatus1
    // shows.
    harness::g_fake.badBlockErrno = EOPNOTSUPP;
    Outcome r = Erase();
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    // The sizes are the fake's defaults: 0x40000 bytes in blocks of 0x10000, hence 64 Kibyte and
    // steps of 25 percent.
    EXPECT_EQ(ProgressLine(64, 0, 0) + ProgressLine(64, 0x10000, 25) + ProgressLine(64, 0x20000, 50) +
                  ProgressLine(64, 0x30000, 75) + ProgressLine(64, 0x40000, 100) + "\n",
              r.out);
    // Asked once; after the refusal the test is off for the rest of the run.
    EXPECT_EQ("query\n0\n10000\n20000\n30000\n", Log());
}

struct FailureCase {
    const char* name;
    unsigned char type;
    int badBlockErrno;
    // Refuses the information request, which comes before the first bad-block query, so that row's
    // log is empty.
    bool failInfo;
    // Hits the very first block: the log holds one query and no offset.
    int eraseErrno;
    const char* err;
    const char* log;
};

TEST_F(EraseallTest, FailuresEndWithOneLineAndStatus1) {
    const FailureCase cases[] = {
        {"NAND without bad-block support", MTD_NANDFLASH, EOPNOTSUPP, false, 0,
         "update: bad block check not available\n", "query\n"},
        {"bad-block query error", MTD_NANDFLASH, EIO, false, 0,
         "update: MEMGETBADBLOCK error (error Input/output error)\n", "query\n"},
        {"information refused", MTD_NANDFLASH, 0, true, 0,
         "update: ioctl 0x80204d01 failed (error Inappropriate ioctl for device)\n", ""},
        {"erase refused", MTD_NORFLASH, 0, false, EIO,
         "update: ioctl 0x40084d02 failed (error Input/output error)\n", "query\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // SetUp() keeps the same directory. The row with failInfo expects an empty log, so the
        // lines of the row before must be gone.
        unlink((dir / "log").c_str());
        harness::g_fake.type = c.type;
        harness::g_fake.badBlockErrno = c.badBlockErrno;
        harness::g_fake.failInfo = c.failInfo;
        harness::g_fake.eraseErrno = c.eraseErrno;
        Outcome r = Erase();
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.log, Log());
    }
}

TEST_F(EraseallTest, RefusesWhatIsNotAFlashCharacterDevice) {
    std::string plain = dir / "plain";
    WriteFileText(plain, "keep");
    Outcome r = Erase(plain);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("update: " + plain + ": not a char device\n", r.err);
    EXPECT_EQ("keep", ReadFileText(plain));
    EXPECT_EQ("", Log());

    r = Erase(dir / "absent");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("update: can't open '" + (dir / "absent") + "' (error No such file or directory)\n", r.err);

    r = harness::Run({"flash_eraseall"}, dir);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Usage: flash_eraseall device\n", r.err);

#ifndef UPDATE_TEST_EMULATOR
    // A character device that is no flash: the system's own request refuses it. (A user-mode emulator
    // answers flash requests itself, with ENOSYS, instead of passing them to the system.)
    harness::g_fake.realIoctl = true;
    r = harness::Run({"flash_eraseall", "/dev/null"}, dir);
    EXPECT_EQ(1, r.status);
    // The same text as in the "information refused" row, which ties the fake's refusal to the one
    // the system gives.
    EXPECT_EQ("update: ioctl 0x80204d01 failed (error Inappropriate ioctl for device)\n", r.err);
#endif
}

}  // namespace
