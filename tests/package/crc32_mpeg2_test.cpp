// Every CRC-32/MPEG-2 implementation against the bit-by-bit definition.
#include "package/crc32_mpeg2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "package/package.h"

namespace {

// The definition, one bit at a time, independent of every table.
uint32_t ReferenceCrc(const unsigned char* p, size_t n, uint32_t crc) {
    // Each byte enters at the top and is shifted out highest bit first. From crc 0 the byte 0x01
    // gives 0x01000000; seven shifts make it 0x80000000, and the eighth pushes out a one, leaving
    // 0x04C11DB7.
    for (size_t i = 0; i < n; i++) {
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int b = 0; b < 8; b++) {
            crc = (crc & 0x80000000U) != 0 ? (crc << 1) ^ 0x04C11DB7U : (crc << 1);
        }
    }
    // No final inversion is applied, so the result can serve directly as the start value for the
    // next piece.
    return crc;
}

// The parameter is the number of one implementation, so each test below runs once per path.
class CrcPath : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        // Some paths depend on the processor; skipping in SetUp keeps the test body from calling
        // one that cannot run here.
        if (CRC32_PathAvailable(GetParam()) == 0) {
            GTEST_SKIP() << CRC32_PathName(GetParam()) << " is not available here";
        }
    }
    // CRC32_PATH_COUNT names no path and returns the choice to automatic, which CrcChoice later
    // relies on. This runs after skipped tests too.
    void TearDown() override { CRC32_ForcePath(CRC32_PATH_COUNT); }
};

TEST_P(CrcPath, CheckValues) {
    const char* digits = "123456789";
    // 0x0376E6E7 is the published check value of CRC-32/MPEG-2 for these nine digits.
    EXPECT_EQ(0x0376E6E7U, CRC32_Mpeg2Path(GetParam(), digits, 9, UPDATE_CRC32_MPEG2_INIT));
    EXPECT_EQ(0xFFFFFFFFU, CRC32_Mpeg2Path(GetParam(), digits, 0, UPDATE_CRC32_MPEG2_INIT));
    // With length 0 the start value comes back and the pointer must not be read.
    EXPECT_EQ(0xFFFFFFFFU, CRC32_Mpeg2Path(GetParam(), nullptr, 0, UPDATE_CRC32_MPEG2_INIT));
}

// Random lengths (around every block and fold boundary and far beyond), offsets (every alignment) and
// running values, compared with the definition.
TEST_P(CrcPath, RandomLengthsOffsetsAndStartValues) {
    // A fixed seed makes failures repeatable, and adding the path number gives each path different
    // data.
    std::mt19937_64 rng(0x5eed + static_cast<unsigned>(GetParam()));
    // The longest read ends at 63 + 65535 = 65598, inside the buffer.
    std::vector<unsigned char> buf(70000);
    for (auto& b : buf) {
        b = static_cast<unsigned char>(rng());
    }
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 600; n++) {
        lengths.push_back(n);
    }
    for (int i = 0; i < 200; i++) {
        lengths.push_back(rng() % 65536);
    }
    for (size_t n : lengths) {
        size_t off = rng() % 64;
        // Two lengths in three start from a random value, so a path that works only from the
        // initial value fails.
        uint32_t start = (n % 3 == 0) ? UPDATE_CRC32_MPEG2_INIT : static_cast<uint32_t>(rng());
        ASSERT_EQ(ReferenceCrc(buf.data() + off, n, start),
                  CRC32_Mpeg2Path(GetParam(), buf.data() + off, n, start))
            << "length " << n << " offset " << off;
    }
}

// Splitting a message anywhere and chaining the running value gives the CRC of the whole.
TEST_P(CrcPath, ChainedPiecesEqualTheWhole) {
    std::mt19937_64 rng(7);
    std::vector<unsigned char> buf(9000);
    for (auto& b : buf) {
        b = static_cast<unsigned char>(rng());
    }
    uint32_t whole = ReferenceCrc(buf.data(), buf.size(), UPDATE_CRC32_MPEG2_INIT);
    // The cuts leave one byte on either side or fall next to a block boundary, so both calls meet
    // uneven lengths.
    for (size_t cut : {size_t{1}, size_t{255}, size_t{256}, size_t{4095}, size_t{8999}}) {
        uint32_t crc = CRC32_Mpeg2Path(GetParam(), buf.data(), cut, UPDATE_CRC32_MPEG2_INIT);
        crc = CRC32_Mpeg2Path(GetParam(), buf.data() + cut, buf.size() - cut, crc);
        EXPECT_EQ(whole, crc) << "cut at " << cut;
    }
}

// Forcing a path routes the package's CRC routine through it, with the same results.
TEST_P(CrcPath, ForcedPathServesThePackageRoutine) {
    ASSERT_EQ(0, CRC32_ForcePath(GetParam()));
    EXPECT_EQ(GetParam(), CRC32_ActivePath());
    std::vector<unsigned char> buf(100000, 0xA5);
    // One differing byte makes position matter; in a uniform buffer, reading from the wrong place
    // would go unnoticed.
    buf[5] = 1;
    EXPECT_EQ(ReferenceCrc(buf.data(), buf.size(), UPDATE_CRC32_MPEG2_INIT),
              UPDATE_Crc32Mpeg2(buf.data(), buf.size(), UPDATE_CRC32_MPEG2_INIT));
    EXPECT_EQ(0x0376E6E7U, UPDATE_Crc32Mpeg2("123456789", 9, UPDATE_CRC32_MPEG2_INIT));
}

// Range leaves out its upper end, so a path added before CRC32_PATH_COUNT is tested without a
// change here.
INSTANTIATE_TEST_SUITE_P(AllPaths, CrcPath, ::testing::Range(0, static_cast<int>(CRC32_PATH_COUNT)),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = CRC32_PathName(info.param);
                             for (char& c : name) {
                                 // googletest accepts only letters, digits and underscores in a
                                 // parameter name.
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// Advancing over zero bytes in logarithmic time equals running over them, and joins two pieces.
TEST(CrcZeros, EqualsRunningOverZeroBytesAndJoinsPieces) {
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::mt19937 rng(3);
    for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, size_t{100003}, zeros.size()}) {
        // The start value is random because from 0 zero bytes leave the CRC at 0, whatever their
        // number.
        uint32_t start = static_cast<uint32_t>(rng());
        EXPECT_EQ(ReferenceCrc(zeros.data(), n, start), CRC32_Mpeg2Zeros(start, n)) << n;
    }
    std::vector<unsigned char> msg(50000);
    for (auto& b : msg) {
        b = static_cast<unsigned char>(rng());
    }
    uint32_t a = ReferenceCrc(msg.data(), 12345, UPDATE_CRC32_MPEG2_INIT);
    // The second piece starts from 0 since the initial value already went into a. The CRC is
    // linear over XOR, so moving a past the remaining 37655 bytes and adding b gives the CRC of
    // the whole.
    uint32_t b = ReferenceCrc(msg.data() + 12345, msg.size() - 12345, 0);
    EXPECT_EQ(ReferenceCrc(msg.data(), msg.size(), UPDATE_CRC32_MPEG2_INIT),
              CRC32_Mpeg2Zeros(a, msg.size() - 12345) ^ b);
}

TEST(CrcChoice, PortablePathsAlwaysThereAndUnknownRefused) {
    EXPECT_EQ(1, CRC32_PathAvailable(CRC32_PATH_BYTEWISE));
    EXPECT_EQ(1, CRC32_PathAvailable(CRC32_PATH_SLICE8));
    EXPECT_EQ(1, CRC32_PathAvailable(CRC32_PATH_SLICE16));
    EXPECT_EQ(-1, CRC32_ForcePath(-1));
    // CRC32_PATH_COUNT itself is the request for the automatic choice, so the first refused number
    // is one higher.
    EXPECT_EQ(-1, CRC32_ForcePath(CRC32_PATH_COUNT + 1));
    EXPECT_EQ(1, CRC32_PathAvailable(CRC32_ActivePath()));
#if defined(__x86_64__)
    // On x86-64 with carry-less multiply, the automatic choice is a folding path.
    if (CRC32_PathAvailable(CRC32_PATH_PCLMUL) != 0) {
        // Either path may be chosen, as the wider one also depends on the processor. This holds
        // only while no path is forced.
        EXPECT_TRUE(CRC32_ActivePath() == CRC32_PATH_PCLMUL || CRC32_ActivePath() == CRC32_PATH_VPCLMUL);
    }
#endif
}

}  // namespace
