// The CRC of the rest of an open file: split over two threads on large files, one pass otherwise.
#include "package/crc_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "package/crc32_mpeg2.h"
#include "package/package.h"
#include "package_fixture.h"

namespace {

using CrcStream = PackageDir;

// Checks PKG_CrcStream against a CRC of the same bytes held in memory, computed in one call of
// CRC32_Mpeg2Path. The descriptor's position decides where the sum starts, the caller lends the
// buffer, and the CRC variable is both seed and result. Regular files, a pipe and a directory are
// passed in directly, while the last test goes through a built package and UPDATE_CheckCrc.
TEST_F(CrcStream, AnyPositionAndSizeMatchesOnePass) {
    const std::string data = Pattern((9 << 20) + 12345, 11);
    std::string path = Path("big.bin");
    WriteBytes(path, data);
    std::vector<unsigned char> buf(UPDATE_COPY_CHUNK);
    struct Case {
        // The file has 9,449,529 bytes. Starting 4 MiB and one byte before its end leaves
        // 4,194,305 bytes, and starting at 4096 leaves 9,445,433, an odd number that cannot be cut
        // into equal halves.
        off_t start;
        size_t buffer;
    } cases[] = {
        {0, UPDATE_COPY_CHUNK},
        {4096, UPDATE_COPY_CHUNK},
        {4097, UPDATE_COPY_CHUNK},
        {static_cast<off_t>(data.size()) - (4 << 20) - 1, UPDATE_COPY_CHUNK},  // just past the split size
        {static_cast<off_t>(data.size()) - 100, UPDATE_COPY_CHUNK},            // one small pass
        {static_cast<off_t>(data.size()), UPDATE_COPY_CHUNK},                  // nothing left
        {4096, 1000},                                                          // odd halves
        {static_cast<off_t>(data.size()) - 100, 1}};                           // a buffer too small to split
    for (const Case& c : cases) {
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The call takes no offset, so this seek is what selects the first byte to be summed.
        ASSERT_EQ(c.start, lseek(fd, c.start, SEEK_SET));
        uint32_t crc = UPDATE_CRC32_MPEG2_INIT;
        ASSERT_EQ(0, PKG_CrcStream(fd, buf.data(), c.buffer, &crc));
        close(fd);
        size_t off = static_cast<size_t>(c.start);
        EXPECT_EQ(CRC32_Mpeg2Path(CRC32_PATH_SLICE16, data.data() + off, data.size() - off,
                                  UPDATE_CRC32_MPEG2_INIT),
                  crc)
            << "from " << c.start << " with a buffer of " << c.buffer;
    }
}

TEST_F(CrcStream, PipeIsReadInOnePass) {
    const std::string data = Pattern(6 << 20, 12);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // 6 MiB is far more than a pipe holds, so writing it from this thread before reading would
    // block forever.
    std::thread writer([&] {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = write(fds[1], data.data() + done, data.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        // Closing the write end is what gives the reader its end of file; without it the read
        // would wait on.
        close(fds[1]);
    });
    std::vector<unsigned char> buf(UPDATE_COPY_CHUNK);
    // A start value other than the usual one shows that the sum continues from what the caller
    // passes in.
    uint32_t crc = 0x12345678;
    EXPECT_EQ(0, PKG_CrcStream(fds[0], buf.data(), buf.size(), &crc));
    writer.join();
    close(fds[0]);
    EXPECT_EQ(CRC32_Mpeg2Path(CRC32_PATH_SLICE16, data.data(), data.size(), 0x12345678), crc);
}

TEST_F(CrcStream, ReadErrorLeavesTheValueAlone) {
    // A directory can be opened for reading, but read() on it fails, which gives a read error
    // without a faulty disk.
    int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> buf(UPDATE_COPY_CHUNK);
    uint32_t crc = 77;
    EXPECT_EQ(-1, PKG_CrcStream(fd, buf.data(), buf.size(), &crc));
    EXPECT_EQ(77U, crc);
    close(fd);
}

// A package large enough for the split still checks exactly, and a changed byte in either half is found.
TEST_F(CrcStream, LargePackageCheck) {
    const std::string image = Pattern(10 << 20, 13);
    std::string bin = Build({{4, image}});
    uint32_t expected =
        CRC32_Mpeg2Path(CRC32_PATH_SLICE16, image.data(), image.size(), UPDATE_CRC32_MPEG2_INIT);
    EXPECT_EQ(0, UPDATE_CheckCrc(expected, bin.c_str()));
    // The data region is the 10 MiB image at 4096, so these bytes lie near its start, just past
    // its middle and at its very end.
    for (long at : {4096L + 10, 4096L + (5 << 20) + 1, 4096L + (10 << 20) - 1}) {
        std::string bytes = ReadBytes(bin);
        Patch(bin, at, std::string(1, static_cast<char>(bytes[static_cast<size_t>(at)] ^ 0x80)));
        EXPECT_EQ(-1, UPDATE_CheckCrc(expected, bin.c_str())) << at;
        // The old byte goes back, so each round has exactly one changed byte.
        Patch(bin, at, std::string(1, bytes[static_cast<size_t>(at)]));
    }
}

}  // namespace
