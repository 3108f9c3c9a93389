// flashcp against a stand-in MTD driver over a regular file, and against character devices that
// misbehave the way a failing flash does.
#include "applets/flashcp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "applet_harness.h"
#include "applets/applet_io.h"

namespace {

using harness::Outcome;

// Makes test data in which misplaced pieces show. The factor 131 is odd, so 256 neighbouring bytes
// all differ, and i >> 8 shifts each following group of 256 by one: with seed 1, byte 0 is 7 and
// byte 256 is 8. The sequence repeats only after 0x10000 bytes.
std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    }
    return s;
}

// Uses a regular file as the flash. It starts full of 'D', an erase turns a block into 0xff bytes
// and a copy writes Pattern() data, so every byte tells whether it was left alone, erased or
// written. Tests run the applet through Copy() and read the erased offsets back with Erases().
class FlashcpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        if (!harness::CanStartSelf()) {
            GTEST_SKIP() << "this program cannot start a copy of itself here";
        }
        harness::g_fake = harness::FakeMtd();
        harness::g_fake.eraseLog = dir / "erases";
        dev = dir / "mtd";
        file = dir / "image";
        // The size comes from the fake, so the fake has to be reset before the device file is
        // filled.
        WriteFileText(dev, std::string(harness::g_fake.size, 'D'));
        // Tables call SetUp() once per row in the same directory; without this a row that expects
        // no erase would see the offsets of the row before.
        unlink(harness::g_fake.eraseLog.c_str());
    }
    // Takes only the applet's arguments and puts its name in front. The vector is passed by value,
    // so a caller's list is not changed.
    Outcome Copy(std::vector<std::string> args) {
        args.insert(args.begin(), "flashcp");
        return harness::Run(args, dir);
    }
    std::string Erases() { return ReadFileText(dir / "erases"); }

    TempDir dir{"applet_test"};
    std::string dev, file;
};

TEST_F(FlashcpTest, CopiesOneFullAndOnePartialChunkIntoOneBlockAndVerifies) {
    // 8193 bytes are one chunk of 8192 and a second chunk of a single byte.
    std::string data = Pattern(8193, 1);
    WriteFileText(file, data);
    Outcome r = Copy({"-g", "0", "-l", "8193", "-o", "0x10000", file, dev});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    // Progress is printed before each chunk with the amount done so far: 0 for the first, 8192 /
    // 1024 = 8 for the second. The total, 8193 / 1024, is also cut to 8, so the last text shows
    // 100% while one byte is still to go.
    EXPECT_EQ(
        "\rErasing block: 1/1 (100%) \n"
        "\rWriting kb: 0/8 (0%) \rWriting kb: 8/8 (100%) \n"
        "\rVerifying kb: 0/8 (0%) \rVerifying kb: 8/8 (100%) \n",
        r.out);
    EXPECT_EQ("10000\n", Erases());
    std::string flash = ReadFileText(dev);
    // The block in front of the flash offset must keep its old content.
    EXPECT_EQ(std::string(0x10000, 'D'), flash.substr(0, 0x10000));
    EXPECT_EQ(data, flash.substr(0x10000, 8193));
    // The rest of the erased block stays erased; the next block is untouched.
    EXPECT_EQ(std::string(0x10000 - 8193, '\xff'), flash.substr(0x10000 + 8193, 0x10000 - 8193));
    EXPECT_EQ(std::string(0x10000, 'D'), flash.substr(0x20000, 0x10000));
}

struct RangeCase {
    const char* name;
    size_t fileSize;
    std::vector<std::string> options;
    // The range the options must resolve to, in plain numbers, so the check does not depend on how
    // the applet parses them.
    uint32_t fileOffset, length, flashOffset;
    const char* erases;
};

TEST_F(FlashcpTest, WritesTheRequestedRangeAtTheFlashOffset) {
    const RangeCase cases[] = {
        {"length 0 means the file size", 20000, {"-l", "0"}, 0, 20000, 0, "0\n"},
        {"no -l means the file size", 0x10001, {}, 0, 0x10001, 0, "0\n10000\n"},
        {"hex, octal and decimal values",
         0x3000,
         {"-g", "0x1000", "-l", "010000", "-o", "131072"},
         0x1000,
         0x1000,
         0x20000,
         "20000\n"},
        {"-v, as the usage line names it", 100, {"-v"}, 0, 100, 0, "0\n"},
        {"range of exactly two blocks",
         0x20000,
         {"-l", "0x20000", "-o", "0x10000"},
         0,
         0x20000,
         0x10000,
         "10000\n20000\n"},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::string data = Pattern(c.fileSize, 3);
        WriteFileText(file, data);
        std::vector<std::string> args = c.options;
        args.push_back(file);
        args.push_back(dev);
        Outcome r = Copy(args);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ(c.erases, Erases());
        EXPECT_EQ(data.substr(c.fileOffset, c.length), ReadFileText(dev).substr(c.flashOffset, c.length));
    }
}

TEST_F(FlashcpTest, EmptyRangeErasesAndWritesNothing) {
    WriteFileText(file, "");
    Outcome r = Copy({file, dev});
    EXPECT_EQ(0, r.status) << r.err;
    // Each of the three phases still ends its line, though none had a step to report.
    EXPECT_EQ("\n\n\n", r.out);
    EXPECT_EQ("", Erases());
    EXPECT_EQ(std::string(harness::g_fake.size, 'D'), ReadFileText(dev));
}

TEST_F(FlashcpTest, ARangeOutsideTheFileOrTheDeviceIsRefusedBeforeTheErase) {
    struct Case {
        const char* name;
        size_t fileSize;
        std::vector<std::string> options;
        // A std::string and not a literal, because the expected messages contain the paths of this
        // run.
        std::string err;
    } cases[] = {
        // The length is the file's size, counted from the file offset: the range runs past the file.
        {"file offset without a length",
         10000,
         {"-g", "100"},
         "update: '" + file + "' has no 10000 bytes at offset 100\n"},
        {"length past the end of the file",
         10000,
         {"-g", "0", "-l", "10001"},
         "update: '" + file + "' has no 10001 bytes at offset 0\n"},
        {"range past the end of the device",
         0x20000,
         {"-o", "0x30000"},
         "update: 131072 bytes at 0x30000 do not fit " + dev + "\n"},
        {"flash offset beyond the device",
         10,
         {"-o", "0x40000"},
         "update: 10 bytes at 0x40000 do not fit " + dev + "\n"},
    };
    // Every row must fail before anything visible happens: no progress text, no erase and a device
    // that is still all 'D'. The third row asks for 0x30000 + 0x20000 = 0x50000 on a device of
    // 0x40000 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteFileText(file, Pattern(c.fileSize, 5));
        std::vector<std::string> args = c.options;
        args.push_back(file);
        args.push_back(dev);
        Outcome r = Copy(args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", Erases());
        EXPECT_EQ(std::string(harness::g_fake.size, 'D'), ReadFileText(dev));
    }
    // The whole device is a range that fits.
    SetUp();
    // 0x40000 is exactly the device size, so the end of the range may equal the end of the device.
    WriteFileText(file, Pattern(0x40000, 5));
    EXPECT_EQ(0, Copy({file, dev}).status);
}

TEST_F(FlashcpTest, RefusedEraseEndsWithTheErasedOffset) {
    WriteFileText(file, Pattern(100, 1));
    // 0x1000 is not a multiple of the 0x10000 block size, and with its default settings the fake
    // refuses such an erase.
    Outcome r = Copy({"-o", "0x1000", file, dev});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("update: erase error at 0x1000 on " + dev + " (error Invalid argument)\n", r.err);
    // The text is printed before the erase is tried, so it stays in the output, without the
    // newline that ends a finished phase.
    EXPECT_EQ("\rErasing block: 1/1 (100%) ", r.out);
    // The second block's erase is refused after the first succeeded: a range that fits the device
    // whose last erase block, counted from an unaligned offset, does not.
    SetUp();
    harness::g_fake.alignedOnly = false;
    // 0x28000 + 0x18000 is 0x40000, so the range itself fits. It needs two blocks, though, and the
    // second would run from 0x38000 to 0x48000.
    WriteFileText(file, Pattern(0x18000, 1));
    r = Copy({"-o", "0x28000", file, dev});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("update: erase error at 0x38000 on " + dev + " (error Invalid argument)\n", r.err);
    // Only the erase that succeeded is logged.
    EXPECT_EQ("28000\n", Erases());
}

TEST_F(FlashcpTest, OptionErrorsPrintTheUsageLine) {
    WriteFileText(file, Pattern(10, 1));
    const std::string usage = "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n";
    const std::vector<std::vector<std::string>> cases = {
        {"-h", file, dev}, {"-x", file, dev}, {"-v", "-x", file, dev}, {file, dev, "-g"}, {"-l"}, {file}, {},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        Outcome r = Copy(args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(usage, r.err);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", Erases());
    }
}

TEST_F(FlashcpTest, NumbersThatAreNotNumbersAreRefused) {
    WriteFileText(file, Pattern(10, 1));
    // The values are text without digits, digits with a tail, a negative number, one more than 32
    // bits can hold, and an empty string. "-1" needs a check of its own, since strtoul accepts a
    // minus sign and wraps the result.
    for (const char* value : {"abc", "12x", "-1", "0x100000000", ""}) {
        SCOPED_TRACE(value);
        Outcome r = Copy({"-l", value, file, dev});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(std::string("update: invalid number '") + value + "'\n", r.err);
        EXPECT_EQ("", Erases());
    }
}

TEST_F(FlashcpTest, MissingFileAndRegularFileAsDevice) {
    Outcome r = Copy({dir / "absent", dev});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("update: can't open '" + (dir / "absent") + "' (error No such file or directory)\n", r.err);

    WriteFileText(file, Pattern(10, 1));
    // The system's own request on a plain file: it is not a flash device.
    harness::g_fake.realIoctl = true;
    // dev is a regular file, so with realIoctl set the request goes to the system and is refused.
    // The file must then still be all 'D'.
    r = harness::Run({"flashcp", file, dev}, dir);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("update: " + dev + " is not a MTD flash device\n", r.err);
    EXPECT_EQ(std::string(harness::g_fake.size, 'D'), ReadFileText(dev));
}

TEST_F(FlashcpTest, VerifyMismatchReportsTheOffsetInTheRange) {
    // /dev/zero takes every write and reads back zeros: the second chunk differs.
    std::string data = std::string(8192, '\0') + Pattern(100, 9);
    // The first 8192 bytes are zeros and match what the device returns. Byte 0 of Pattern(100, 9)
    // is 63, so the first difference is also the start of the second chunk, 0x2000.
    WriteFileText(file, data);
    Outcome r = Copy({file, "/dev/zero"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("update: verification mismatch at 0x2000\n", r.err);
    EXPECT_EQ(
        "\rErasing block: 1/1 (100%) \n"
        "\rWriting kb: 0/8 (0%) \rWriting kb: 8/8 (100%) \n"
        "\rVerifying kb: 0/8 (0%) \rVerifying kb: 8/8 (100%) ",
        r.out);
}

TEST_F(FlashcpTest, FailedWriteReportsTheResultAndTheError) {
    WriteFileText(file, Pattern(9000, 2));
    // /dev/full refuses every write with ENOSPC, so the first chunk already fails and the offset
    // is 0x0.
    Outcome r = Copy({file, "/dev/full"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("update: write error at 0x0 on /dev/full, write returned -1 (error No space left on device)\n",
              r.err);
}

TEST_F(FlashcpTest, ShortWriteReportsTheBytesTaken) {
    // The device file may not grow past 8192 + 100 bytes: the second chunk is taken in part.
    WriteFileText(dev, "");
    // An erase normally fills the block with 0xff, which would grow the empty file to 0x10000
    // bytes and run into the size limit before the first write.
    harness::g_fake.fillOnErase = false;
    WriteFileText(file, Pattern(9000, 2));
    // The first chunk takes 8192 bytes; of the 808 that remain, 100 still fit. The message gives
    // the start of that chunk, 0x2000, and not the place where the write stopped.
    harness::g_fake.fileSizeLimit = 8192 + 100;
    Outcome r = harness::Run({"flashcp", file, dev}, dir);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("update: write error at 0x2000 on " + dev + ", write returned 100 (error File too large)\n",
              r.err);
}

TEST(FlashcpReadAhead, HandsOutTheRangeChunkByChunkAndReadsNothingPastIt) {
    TempDir dir("read_ahead_test");
    ASSERT_TRUE(dir.ok());
    struct Case {
        const char* name;
        size_t offset, length;
    } cases[] = {
        {"several fills and a short last chunk", 100, 3 * FLASHCP_READ_AHEAD + 5000},
        {"exactly one fill", 0, FLASHCP_READ_AHEAD},
        {"less than a chunk", 7, 10},
    };
    // The file is longer than each range, so reading too far would be possible and would show in
    // the final file position.
    const std::string data = Pattern(4 * FLASHCP_READ_AHEAD, 8);
    WriteFileText(dir / "f", data);
    std::vector<unsigned char> buf(FLASHCP_READ_AHEAD);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        APPLET_FD fd(open((dir / "f").c_str(), O_RDONLY));
        ASSERT_GE(fd.Get(), 0);
        APPLET_ReadAhead in(fd.Get(), buf.data(), buf.size(), FLASHCP_BUF_SIZE);
        in.Seek(static_cast<off_t>(c.offset));
        std::string got;
        for (size_t done = 0; done < c.length;) {
            size_t rest = c.length - done;
            size_t chunk = std::min<size_t>(FLASHCP_BUF_SIZE, rest);
            // The second argument is what is left of the range including this chunk. It limits how
            // far a refill may read, which the check of the file position below relies on.
            got.append(reinterpret_cast<const char*>(in.Next(chunk, rest)), chunk);
            done += chunk;
        }
        EXPECT_EQ(data.substr(c.offset, c.length), got);
        EXPECT_EQ(static_cast<off_t>(c.offset + c.length), lseek(fd.Get(), 0, SEEK_CUR));
    }
}

TEST(FlashcpReadAheadDeathTest, InputThatEndsEarlyHandsOutTheWholeChunksBeforeAndStopsAtTheShortOne) {
    // A pipe that holds one chunk and 100 bytes of a 20000-byte range: the read ahead takes all of
    // it at once, yet the first chunk is still handed out and the second ends the process.
    const std::string data = Pattern(FLASHCP_BUF_SIZE + 100, 4);
    // Runs in the child process of EXPECT_EXIT. The codes 3, 4 and 5 name the step that went wrong
    // and differ from the expected 1.
    auto run = [&] {
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            _exit(3);
        }
        // With the write end still open, the read for the second chunk would wait forever and not
        // see the end of the input.
        close(fds[1]);
        std::vector<unsigned char> buf(FLASHCP_READ_AHEAD);
        APPLET_ReadAhead in(fds[0], buf.data(), buf.size(), FLASHCP_BUF_SIZE);
        const unsigned char* p = in.Next(FLASHCP_BUF_SIZE, 20000);
        if (memcmp(p, data.data(), FLASHCP_BUF_SIZE) != 0) {
            _exit(4);
        }
        fprintf(stderr, "first chunk handed out\n");
        // Only 100 of these 8192 bytes exist, so the call has to end the process itself; returning
        // leads to exit code 5.
        in.Next(FLASHCP_BUF_SIZE, 20000 - FLASHCP_BUF_SIZE);
        _exit(5);
    };
    // The marker goes to stderr because that is the stream EXPECT_EXIT matches; its place before
    // the error proves the order.
    EXPECT_EXIT(run(), testing::ExitedWithCode(1), "^first chunk handed out\nupdate: short read\n$");
}

// The arguments are unsigned long, which has 64 bits on many systems, so the wrapping row shows
// that the product is cut to 32 bits there too. A total of 0 must not be divided by: 5 of 0 is
// expected as 500, the plain product 5 * 100.
TEST(FlashcpProgress, PercentageInUnsigned32BitArithmetic) {
    struct Case {
        int phase;
        unsigned long current, total;
        const char* text;
    } cases[] = {
        {0, 1, 3, "\rErasing block: 1/3 (33%) "},
        {1, 0, 0, "\rWriting kb: 0/0 (0%) "},
        {2, 5, 0, "\rVerifying kb: 5/0 (500%) "},
        // 50000000 * 100 wraps at 32 bits: 705032704 / 100000000.
        {1, 50000000, 100000000, "\rWriting kb: 50000000/100000000 (7%) "},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        APPLET_ShowProgress(c.phase, c.current, c.total);
        EXPECT_EQ(c.text, testing::internal::GetCapturedStdout());
    }
}

}  // namespace
