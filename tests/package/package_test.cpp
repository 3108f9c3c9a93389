// The package reader: sub-image table, extraction, CRC check of the data region, and their messages.
#include "package/package.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/crc32_mpeg2.h"
#include "package/head.h"
#include "package_fixture.h"

namespace {

// Builds small packages, damages some of them, and checks what the reading functions return, write
// to disk, print and log. The offsets used throughout follow one layout: the head at 0, the entry
// count at 2048, the table of 144-byte entries from 2052 and the data region from 4096. Expected
// CRCs come from the bytewise path over the bytes in memory, not from the package's own head.
// Console and log are checked separately, because the functions differ in which of the two they
// report to.
uint32_t ByteCrc(const std::string& bytes) {
    return CRC32_Mpeg2Path(CRC32_PATH_BYTEWISE, bytes.data(), bytes.size(), UPDATE_CRC32_MPEG2_INIT);
}

using Reader = PackageDir;

// The example package: a kernel of K bytes at entry 3, the other 13 entries zero.
TEST_F(Reader, KernelOnlyPackage) {
    const std::string kernel = Pattern(300001, 3);
    std::string bin = Build({{3, kernel}});
    std::string bytes = ReadBytes(bin);
    ASSERT_EQ(UPDATE_PKG_DATA_OFFSET + kernel.size(), bytes.size());
    // The eleventh character, the first of the CRC text, is taken from the file itself, so the ten
    // before it are what is compared. The empty note shows as two separators in a row.
    EXPECT_EQ(0, bytes.compare(0, 11, "I1$$B0117$" + std::string(1, bytes[10])));
    uint32_t count = 0;
    memcpy(&count, bytes.data() + 2048, 4);
    EXPECT_EQ(14U, count);

    // The capture encloses just this one call, so the text compared below is exactly what the
    // table reader prints, without a line end.
    testing::internal::CaptureStdout();
    UPDATE_FILE_STRUCT_S* table = UPDATE_GetFileStruct(bin.c_str());
    std::string console = testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ("sub image count 14", console);
    EXPECT_STREQ("image3", table[3].FileName);
    EXPECT_EQ(kernel.size(), table[3].FileLength);
    EXPECT_EQ(4096U, table[3].FileOffset);
    for (uint32_t i = 0; i < UPDATE_PKG_TABLE_MIN_ENTRIES; i++) {
        if (i != 3) {
            EXPECT_EQ(0U, table[i].FileLength) << i;
        }
    }
    // The table belongs to the caller and is freed next, so the offset needed for the extraction
    // is saved first.
    const uint32_t offset = table[3].FileOffset;
    free(table);

    UPDATE_PKG_HEAD_S head;
    UPDATE_ParseHead(bytes.data(), UPDATE_PKG_HEAD_SIZE, &head);
    EXPECT_STREQ("I1", head.szInnerVersion);
    EXPECT_STREQ("B0117", head.szPubVersion);
    // The CRC text that the builder put into the head, once parsed, must equal the sum computed
    // here over the image alone.
    EXPECT_EQ(ByteCrc(kernel), head.ulCrc);
    EXPECT_EQ(0, UPDATE_CheckCrc(head.ulCrc, bin.c_str()));
    EXPECT_NE(std::string::npos, Log().find("Read head crc: " + std::to_string(head.ulCrc) +
                                            ", count file crc: " + std::to_string(ByteCrc(kernel)) + "."));

    std::string out = Path("kernel.out");
    EXPECT_EQ(0, UPDATE_UnpackFile(bin.c_str(), offset, static_cast<uint32_t>(kernel.size()), out.c_str()));
    EXPECT_EQ(kernel, ReadBytes(out));
}

// An empty data region has the CRC 0xFFFFFFFF, written either way in the head.
TEST_F(Reader, HeaderOnlyPackageExpectsAllOnes) {
    std::string bin = Build({});
    ASSERT_EQ(4096U, ReadBytes(bin).size());
    // Both texts convert to 0xFFFFFFFF, the start value that is left unchanged when there are no
    // bytes to sum.
    for (const char* text : {"4294967295", "-1"}) {
        EXPECT_EQ(0, UPDATE_CheckCrc(UPDATE_ConvertCrcSum(text), bin.c_str())) << text;
    }
    EXPECT_EQ(-1, UPDATE_CheckCrc(0, bin.c_str()));
    EXPECT_NE(std::string::npos, Log().find("Read head crc: 0, count file crc: 4294967295."));
}

// Only bytes from 4096 on count: the filler behind the table does not.
TEST_F(Reader, CrcCoversTheDataRegionOnly) {
    const std::string data = Pattern(5000, 9);
    // The first three offsets are the first, last and middle byte of the 5000 in the data region.
    // 4095 is the last byte before it, 4068 the first behind the table (2052 + 14 * 144), and 3000
    // lies in the name of table entry 6.
    struct Case {
        long offset;
        int expected;
    } cases[] = {{4096, -1}, {4096 + 4999, -1}, {4096 + 2500, -1}, {4095, 0}, {4068, 0}, {3000, 0}};
    for (const Case& c : cases) {
        // Each case builds a file of its own, so an earlier patch cannot affect a later result.
        std::string bin = Build({{0, data}}, "p" + std::to_string(c.offset));
        std::string bytes = ReadBytes(bin);
        Patch(bin, c.offset, std::string(1, static_cast<char>(bytes[static_cast<size_t>(c.offset)] ^ 0x01)));
        // The CRC of the unpatched data is passed in, so the result depends only on whether the
        // patched byte is summed.
        EXPECT_EQ(c.expected, UPDATE_CheckCrc(ByteCrc(data), bin.c_str())) << "byte " << c.offset;
    }
}

TEST_F(Reader, CheckCrcReportsToTheLogOnly) {
    std::string bin = Build({{0, "x"}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_CheckCrc(1, bin.c_str()));
    EXPECT_EQ(-1, UPDATE_CheckCrc(1, Path("missing.bin").c_str()));
    // Neither the mismatch nor the missing file may print anything; both messages are looked for
    // in the log instead.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_NE(std::string::npos,
              Log().find("Read head crc: 1, count file crc: " + std::to_string(ByteCrc("x"))));
    EXPECT_NE(std::string::npos, Log().find("open file " + Path("missing.bin") + " failed!"));
}

TEST_F(Reader, CountFileCrcFailuresLeaveTheValueAlone) {
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    int dirfd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    // A pipe cannot seek and -1 is no open descriptor, so both stop at the seek. A directory can
    // seek but not be read, so it gets as far as the read error.
    struct Case {
        int fd;
        const char* message;
    } cases[] = {{pipefd[0], "lseek packet file failed!"},
                 {-1, "lseek packet file failed!"},
                 {dirfd, "read head file failed!"}};
    for (const Case& c : cases) {
        // A recognisable value, to show that a failed call writes nothing to its result.
        uint32_t value = 0x12345678;
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, UPDATE_CountFileCrc(c.fd, &value));
        EXPECT_EQ(c.message, testing::internal::GetCapturedStdout());
        EXPECT_EQ(0x12345678U, value);
    }
    EXPECT_EQ(std::string::npos, Log().find("failed!"));  // console only
    close(pipefd[0]);
    close(pipefd[1]);
    close(dirfd);
}

// Malformed tables: each gets the reader's result and message, none reads or writes out of bounds.
TEST_F(Reader, TableCountsFromOutside) {
    const std::string data = Pattern(1000, 1);
    // A count cut to two bytes still yields 14 on a little-endian host, as its low bytes come
    // first. For the overflow case, 0x1C71C71D entries of 144 bytes make 68,719,476,816 bytes,
    // which is only 80 in 32 bits: a size computed that way would be far too small.
    struct Case {
        const char* what;
        uint32_t count;  // written at 2048 (unless truncate says otherwise)
        long truncate;   // file size after patching, -1 keeps it
        bool table;      // a table is returned
    } cases[] = {
        {"count 0", 0, -1, false},
        {"file of 2048 bytes", 14, 2048, false},
        {"file of 100 bytes", 14, 100, false},
        {"file ends inside the count (two bytes of it are read)", 14, 2050, true},
        {"empty file", 14, 0, false},
        {"count 1", 1, -1, true},
        {"table ends inside entry 2", 14, 2052 + 2 * 144 + 50, true},
        {"file ends right after the count", 14, 2052, true},
        {"huge count", 0xFFFFFFFFU, -1, true},
        {"count whose table size overflows 32 bits", 0x1C71C71DU, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Building under the same name again replaces the file that the previous case patched or
        // shortened.
        std::string bin = Build({{0, data}, {1, data}, {2, data}}, "t.bin");
        PatchU32(bin, 2048, c.count);
        if (c.truncate >= 0) {
            ASSERT_EQ(0, truncate(bin.c_str(), c.truncate));
        }
        UPDATE_FILE_STRUCT_S* table = UPDATE_GetFileStruct(bin.c_str());
        if (!c.table) {
            EXPECT_EQ(nullptr, table);
            EXPECT_NE(std::string::npos, Log().find("Read image file failed. BinFile:" + bin));
            continue;
        }
        ASSERT_NE(nullptr, table);
        // Every index any user takes is readable; those beyond the count or the file are absent. (With a
        // count above 14 the entries from 14 on lie in the data region and hold its bytes.)
        uint32_t present = 0;
        uint32_t checked = c.count > UPDATE_PKG_MAX_HEAD_ENTRIES ? UPDATE_PKG_MAX_HEAD_ENTRIES
                                                                 : UPDATE_PKG_TABLE_MIN_ENTRIES;
        // Even with a count of 1 the last of the minimum entries must be readable. The volatile
        // variable keeps the compiler from dropping a read whose value is not used.
        volatile uint32_t touch = table[UPDATE_PKG_TABLE_MIN_ENTRIES - 1].FileLength;
        (void)touch;
        // A forged count never makes the table grow with the file.
        EXPECT_LT(malloc_usable_size(table),
                  (UPDATE_PKG_TABLE_MIN_ENTRIES + 1) * sizeof(UPDATE_FILE_STRUCT_S));
        for (uint32_t i = 0; i < checked; i++) {
            if (table[i].FileLength != 0) {
                present++;
                EXPECT_EQ(data.size(), table[i].FileLength);
            }
        }
        // Images lie at entries 0 to 2, so a count of 1 hides two of them and a larger count
        // reveals no more than three.
        uint32_t expected = c.count < 3 ? c.count : 3;
        if (c.truncate >= 0) {
            // Only entries wholly inside the file count. A file of 2390 bytes has 338 behind the
            // count, which is two entries and 50 bytes of a third, so 2 are expected. For 2050
            // bytes, -2 / 144 is 0, since integer division drops the fraction.
            expected = static_cast<uint32_t>((c.truncate - 2052) / 144);
        }
        EXPECT_EQ(expected, present);
        free(table);
    }
}

TEST_F(Reader, MissingPackageAndUnterminatedName) {
    EXPECT_EQ(nullptr, UPDATE_GetFileStruct(Path("none.bin").c_str()));
    EXPECT_NE(std::string::npos, Log().find("Get patifition failed. BinFile:" + Path("none.bin")));

    std::string bin = Build({{0, "abc"}});
    // 128 letters fill the whole name field of entry 0 and leave no room for a NUL.
    Patch(bin, 2052, std::string(128, 'N'));
    UPDATE_FILE_STRUCT_S* table = UPDATE_GetFileStruct(bin.c_str());
    ASSERT_NE(nullptr, table);
    // The reader gives up the last letter for the terminator, and the length stored right behind
    // the name is unharmed.
    EXPECT_EQ(std::string(127, 'N'), table[0].FileName);
    EXPECT_EQ(3U, table[0].FileLength);
    free(table);
}

TEST_F(Reader, Extraction) {
    const std::string image = Pattern(700000, 5);
    std::string bin = Build({{0, image}});
    const uint32_t size = static_cast<uint32_t>(ReadBytes(bin).size());
    // Offsets count from the start of the package, not of the data region, which is why offset 0
    // yields the "I1" of the head. A length of 0 succeeds wherever it points and leaves an empty
    // target.
    struct Case {
        const char* what;
        uint32_t offset, length;
        std::string expected;
    } cases[] = {
        {"whole sub-image across several chunks", 4096, static_cast<uint32_t>(image.size()), image},
        {"up to the last byte of the package", 4096 + 10, static_cast<uint32_t>(image.size() - 10),
         image.substr(10)},
        {"length 0", 4096, 0, ""},
        {"length 0 past the end", size + 100, 0, ""},
        {"part of the header", 0, 2, "I1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = Path("out.img");
        // The old content is longer than any expected result, so a target that was not truncated
        // would show a tail of "z".
        WriteBytes(out, std::string(900000, 'z'));  // an existing target is truncated
        EXPECT_EQ(0, UPDATE_UnpackFile(bin.c_str(), c.offset, c.length, out.c_str()));
        EXPECT_EQ(c.expected, ReadBytes(out));
    }
}

// A sub-image that the package does not hold whole is no sub-image: nothing cut is left to run.
TEST_F(Reader, ExtractionPastTheEndFailsAndLeavesNoTarget) {
    const std::string image = Pattern(300000, 5);
    std::string bin = Build({{0, image}});
    const uint32_t size = static_cast<uint32_t>(ReadBytes(bin).size());
    // The forged length gives 4106 + 0xFFFFFFF0, which wraps to 4090 in 32 bits and would look as
    // if it fitted. With the offset past the end all 50 bytes are missing; the gap before the
    // offset is not added.
    struct Case {
        const char* what;
        uint32_t offset, length;
        uint32_t missing;
    } cases[] = {
        {"one byte more than the package holds", 4096, static_cast<uint32_t>(image.size() + 1), 1},
        {"a forged length", 4096 + 10, 0xFFFFFFF0U, 0xFFFFFFF0U - static_cast<uint32_t>(image.size() - 10)},
        {"offset past the end", size + 100, 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = Path("busybox");
        // An existing target makes the check below stricter: after the failure neither the old
        // file nor a partial new one may remain.
        WriteBytes(out, "an older updater");
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, UPDATE_UnpackFile(bin.c_str(), c.offset, c.length, out.c_str()));
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ("bin file " + bin + " ends " + std::to_string(c.missing) + " bytes short of " + out,
                  console);
        EXPECT_NE(0, access(out.c_str(), F_OK)) << "the cut target is removed";
    }
}

// "/tmp/busybox" may be a link to "/tmp/update" made earlier: the extraction replaces the link.
TEST_F(Reader, ExtractionNeverWritesThroughALink) {
    std::string bin = Build({{0, "new updater"}});
    std::string victim = Path("update");
    std::string out = Path("busybox");
    WriteBytes(victim, "running updater");
    ASSERT_EQ(0, symlink(victim.c_str(), out.c_str()));
    // 4096 is where the only sub-image starts and 11 is the length of "new updater".
    EXPECT_EQ(0, UPDATE_UnpackFile(bin.c_str(), 4096, 11, out.c_str()));
    EXPECT_EQ("running updater", ReadBytes(victim));
    EXPECT_EQ("new updater", ReadBytes(out));
    struct stat st {};
    // lstat looks at the name itself, where stat would follow a link and report a regular file in
    // both cases.
    ASSERT_EQ(0, lstat(out.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(Reader, ExtractedFileModeFollowsTheMask) {
    std::string bin = Build({{0, "data"}});
    // The mask belongs to the whole process, so it is put back right after the call, before any
    // check can leave the test.
    mode_t old = umask(022);
    std::string out = Path("new.img");
    EXPECT_EQ(0, UPDATE_UnpackFile(bin.c_str(), 4096, 4, out.c_str()));
    umask(old);
    struct stat st {};
    ASSERT_EQ(0, stat(out.c_str(), &st));
    // The expected mode has no write bit for group or others, which are the bits a mask of 022
    // takes away.
    EXPECT_EQ(0755U, st.st_mode & 07777);
}

TEST_F(Reader, ExtractionFailures) {
    std::string bin = Build({{0, "data"}});
    // The cases fail at successive stages: opening the package, opening the target, reading, and
    // writing. A directory as the package opens but cannot be read, and /dev/full accepts an open
    // but refuses data with a "no space" error.
    struct Case {
        std::string package, target, message;
    } cases[] = {
        {Path("none.bin"), Path("a.img"), "Get Binfile: " + Path("none.bin") + " failed"},
        {bin, Path("no/such/dir/a.img"),
         "open pszUnpackFileName file:" + Path("no/such/dir/a.img") + ". fail"},
        {dir_, Path("b.img"), "read bin file fail"},
        {bin, "/dev/full", "write new file fail"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // Four bytes from offset 0 exist in the built package, so where it is the source only the
        // target can cause the failure.
        EXPECT_EQ(-1, UPDATE_UnpackFile(c.package.c_str(), 0, 4, c.target.c_str())) << c.message;
        EXPECT_EQ(c.message, testing::internal::GetCapturedStdout());
        // Extraction errors go to both the console and the log, unlike those of
        // UPDATE_CountFileCrc, which are printed only.
        EXPECT_NE(std::string::npos, Log().find(c.message));
    }
}

}  // namespace
