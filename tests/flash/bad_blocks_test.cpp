// The bad blocks of a NAND partition: counted through the device-node seam, and taken off the room an
// image may use before anything is erased.
#include "flash/bad_blocks.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <set>
#include <string>

#include "flash/layout.h"
#include "flash/mtd.h"
#include "flash/writer.h"
#include "support/fake_seams.h"

namespace {

// Runs the flash code against a simulated NAND chip that answers geometry and bad-block queries
// from values each test sets and records every offset queried. The first tests go through
// FLASH_GetDevInfo and compare its count and return value with those values. The size check is
// then driven directly from a table of lengths around the limits. The last test runs FLASH_Write
// end to end with fake processes and reads the recorded calls to tell a refusal from a write.
const uint32_t kBlock = 0x20000;

// A NAND partition of 8 blocks with pages of 2048 bytes and 64 spare bytes; the blocks at the offsets in
// bad are bad, a query at an offset in unreadable fails.
class NandNodes : public FLASH_DeviceNodes {
  public:
    NandNodes() {
        geometry.type = MTD_NANDFLASH;
        geometry.size = 8 * kBlock;
        geometry.erasesize = kBlock;
        geometry.writesize = 2048;
        geometry.oobsize = 64;
    }
    mtd_info_user geometry{};
    // These sets hold byte offsets, not block numbers: block 5 is 5 * kBlock = 655360.
    std::set<long long> bad;
    std::set<long long> unreadable;
    std::vector<long long> asked;

    // A real descriptor on /dev/null, so the caller can close it like that of a device node; the
    // answers come from Ioctl alone.
    int Open(const char*, int) override { return open("/dev/null", O_RDONLY | O_CLOEXEC); }
    int Ioctl(int, unsigned long request, void* arg) override {
        if (request == MEMGETINFO) {
            *static_cast<mtd_info_user*>(arg) = geometry;
            return 0;
        }
        // Keeps to the kernel's convention: 1 for a bad block, 0 for a good one, -1 with errno for
        // a failed query. The offset is recorded before the outcome is chosen, so failed queries
        // count as asked too.
        if (request == MEMGETBADBLOCK) {
            const long long at = *static_cast<long long*>(arg);
            asked.push_back(at);
            if (unreadable.count(at) != 0) {
                errno = EIO;
                return -1;
            }
            return bad.count(at) != 0 ? 1 : 0;
        }
        errno = ENOTTY;
        return -1;
    }
};

TEST(BadBlocks, EveryBlockIsAskedAndTheBadOnesCounted) {
    NandNodes nodes;
    // Declared after nodes, so it is destroyed first and never outlives the object it refers to.
    FLASH_DeviceNodesScope scope(nodes);
    nodes.bad = {0, 5 * kBlock};
    FLASH_DEV_INFO_S info = {};
    ASSERT_EQ(0, FLASH_GetDevInfo("/dev/mtd5", &info));
    EXPECT_EQ(2u, info.ulBadBlocks);
    EXPECT_EQ(kBlock, info.ulEraseSize);
    EXPECT_EQ(8u, nodes.asked.size());
    // Eight queries ending at 7 * kBlock show that the walk stops at the last block and not one
    // past it.
    EXPECT_EQ(7 * kBlock, nodes.asked.back());
}

TEST(BadBlocks, ABlockWhoseStateCannotBeReadLeavesTheGeometryUnread) {
    NandNodes nodes;
    FLASH_DeviceNodesScope scope(nodes);
    nodes.unreadable = {3 * kBlock};
    FLASH_DEV_INFO_S info = {};
    EXPECT_EQ(-1, FLASH_GetDevInfo("/dev/mtd5", &info));
}

TEST(BadBlocks, NorAndRamHaveNoneToAsk) {
    for (uint8_t type : {uint8_t{MTD_NORFLASH}, uint8_t{MTD_RAM}}) {
        NandNodes nodes;
        FLASH_DeviceNodesScope scope(nodes);
        nodes.geometry.type = type;
        // Any query at the first block would fail, so a stray one shows up in the result as well
        // as in asked.
        nodes.unreadable = {0};
        FLASH_DEV_INFO_S info = {};
        ASSERT_EQ(0, FLASH_GetDevInfo("/dev/mtd5", &info));
        EXPECT_EQ(0u, info.ulBadBlocks);
        EXPECT_TRUE(nodes.asked.empty());
    }
}

TEST(BadBlocks, TheRoomIsTheGoodBlocks) {
    // 8 blocks of 64 pages; whole blocks of the "-o" form are 64 pages of 2112 bytes.
    const uint32_t oobBlock = 64 * 2112;
    // A partSize of 0 sets no limit besides the device. With one bad block, 7 * 131072 = 917504
    // bytes fit and one more is refused. In the "-o" form the length includes the spare bytes, so
    // two bad blocks leave 6 * 135168 = 811008.
    struct Case {
        const char* name;
        uint32_t bad;
        uint32_t partSize;
        uint32_t length;
        bool oob;
        int result;
    } cases[] = {
        {"-p: no bad block, whole device", 0, 0, 8 * kBlock, false, 0},
        {"-p: one bad block, one block less fits", 1, 0, 7 * kBlock, false, 0},
        {"-p: one bad block, the raw size no longer fits", 1, 0, 8 * kBlock, false, -1},
        {"-p: one bad block, one page too many", 1, 0, 7 * kBlock + 1, false, -1},
        {"-p: the record limits below the good blocks", 1, 6 * kBlock, 6 * kBlock + 1, false, -1},
        {"-o: two bad blocks", 2, 0, 6 * oobBlock, true, 0},
        {"-o: two bad blocks, one page too many", 2, 0, 6 * oobBlock + 2112, true, -1},
        {"every block bad", 8, 0, 1, false, -1},
        {"every block bad, empty image", 8, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FLASH_DEV_INFO_S info = {8 * kBlock, 2048, 64, kBlock, c.bad};
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, FLASH_CheckImageFits("/dev/mtd5", info, c.partSize, c.length, c.oob));
        const std::string console = testing::internal::GetCapturedStdout();
        // Checks both directions: the message must appear on a refusal and be absent when the
        // image fits.
        EXPECT_EQ(c.result != 0, console.find("nothing erased.") != std::string::npos) << console;
    }
}

TEST(BadBlocks, AnImageThatFitsTheRawSizeButNotTheGoodBlocksErasesNothing) {
    NandNodes nodes;
    FLASH_DeviceNodesScope scope(nodes);
    nodes.bad = {2 * kBlock};
    FakeCalls calls;
    FakeProcesses processes(&calls);
    FakeClock clock(&calls);
    processes.outputs["cat /proc/cmdline"] = "console=ttyS0 root=/dev/mtdblock5 rootfstype=jffs2\n";
    const FLASH_LAYOUT_S* layout = FLASH_GetLayout(7)->pstLayout;
    // The length is 1048476, 100 bytes under the raw 1048576 but over the 917504 left by one bad
    // block.
    const FLASH_WRITE_ARGS_S args = {"/dev/mtd4", "/tmp/Program.bin", 0, FLASH_TYPE_NAND,
                                     4096,        8 * kBlock - 100,   0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, FLASH_Write(layout, FLASH_WRITER_PACKAGE, args));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        std::string::npos,
        console.find("image of 1048476 bytes does not fit the good blocks of mtd:/dev/mtd4 (917504 bytes, 1 "
                     "bad blocks), nothing erased.\n"))
        << console;
    // rfind with position 0 matches only at the start of the string, so any recorded call that
    // does not begin with "read " fails the test.
    for (const std::string& call : calls) {
        EXPECT_EQ(0u, call.rfind("read ", 0)) << "a tool ran: " << call;
    }
    // One block less is written.
    calls.clear();
    // Exactly 917504 bytes, the largest length that still fits with one bad block.
    const FLASH_WRITE_ARGS_S fits = {"/dev/mtd4", "/tmp/Program.bin", 0, FLASH_TYPE_NAND,
                                     4096,        7 * kBlock,         0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, FLASH_Write(layout, FLASH_WRITER_PACKAGE, fits));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(calls.end(), std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
                  return call.find("[/usr/sbin/nandwrite] [-p] [/dev/mtd4]") != std::string::npos;
              }));
}

}  // namespace
