// The package's one read for its CRC and its sub-images' SHA-256: the same digests and CRC as one
// thread computing each on its own, whatever the spans, their overlaps and the chunk boundaries;
// a file that ends early is an error; no thread outlives the pass; a copy holds the bytes read, at their
// places, and a failed write to it fails the pass.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "package/crc32_mpeg2.h"
#include "package/sign/hash_pass.h"
#include "package_fixture.h"

namespace {

int Threads() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dir != nullptr && readdir(dir) != nullptr) {
        n++;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return n;
}

// The threads of the process once a joined thread's entry has gone: an emulator (qemu-user) takes
// the entry of a joined thread away a moment after the join returns.
int ThreadsAtMost(int iExpected) {
    int n = Threads();
    for (int i = 0; i < 100 && n > iExpected; i++) {
        usleep(10 * 1000);
        n = Threads();
    }
    return n;
}

struct Span {
    uint64_t offset;
    uint64_t length;
};

class HashPass : public PackageDir {
  protected:
    void SetUp() override {
        PackageDir::SetUp();
        bytes_ = Pattern(5 * PKG_HASH_PASS_MEMORY + 12345, 7);
        WriteBytes(Path("data"), bytes_);
        fd_ = open(Path("data").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { close(fd_); }

    std::string Sha(uint64_t offset, uint64_t length) const {
        uint8_t sum[PKG_SIG_SHA256_LEN];
        PKG_Sha256Digest(bytes_.data() + offset, length, sum);
        return std::string(reinterpret_cast<char*>(sum), sizeof(sum));
    }

    std::string bytes_;
    int fd_ = -1;
};

TEST_F(HashPass, DigestsAndCrcEqualThoseComputedAlone) {
    const uint64_t size = bytes_.size();
    const uint64_t chunk = PKG_HASH_PASS_CHUNK;
    const std::vector<std::vector<Span>> cases = {
        {},
        {{0, size}},
        {{4096, 1}},
        {{chunk - 1, 2}, {3 * chunk, chunk}, {size - 7, 7}},
        // overlapping spans, one inside another, and more spans than hashing threads
        {{100, 3 * chunk}, {200, chunk}, {100, 3 * chunk}, {size / 2, size / 2}, {0, 0}, {5, 9}, {chunk, 1}},
    };
    // A first pass, so that a helper thread of the runtime (a sanitizer's) is there before the count.
    std::vector<PKG_HASH_SPAN_S> first(2);
    first[1].ullLength = size;
    std::string warm;
    ASSERT_EQ(0, PKG_HashPass(fd_, 0, size, nullptr, first.data(), first.size(), &warm)) << warm;
    const int threads = ThreadsAtMost(1);
    for (const std::vector<Span>& spans : cases) {
        for (bool crc : {true, false}) {
            SCOPED_TRACE(testing::Message() << spans.size() << " spans, crc " << crc);
            std::vector<PKG_HASH_SPAN_S> pass(spans.size());
            for (size_t i = 0; i < spans.size(); i++) {
                pass[i].ullOffset = spans[i].offset;
                pass[i].ullLength = spans[i].length;
            }
            uint32_t value = 0x12345678;
            std::string error;
            ASSERT_EQ(0, PKG_HashPass(fd_, 0, size, crc ? &value : nullptr, pass.data(), pass.size(), &error))
                << error;
            for (size_t i = 0; i < spans.size(); i++) {
                EXPECT_EQ(Sha(spans[i].offset, spans[i].length),
                          std::string(reinterpret_cast<char*>(pass[i].aucSha256), PKG_SIG_SHA256_LEN))
                    << "span " << i;
            }
            EXPECT_EQ(crc ? CRC32_Mpeg2(bytes_.data(), size, 0x12345678) : 0x12345678U, value);
            EXPECT_LE(ThreadsAtMost(threads), threads);
        }
    }
    // A stretch that starts inside the file: the CRC of that stretch alone.
    uint32_t value = UPDATE_CRC32_MPEG2_INIT;
    std::vector<PKG_HASH_SPAN_S> none;
    std::string error;
    ASSERT_EQ(0, PKG_HashPass(fd_, 4096, size - 3, &value, none.data(), none.size(), &error)) << error;
    EXPECT_EQ(CRC32_Mpeg2(bytes_.data() + 4096, size - 4099, UPDATE_CRC32_MPEG2_INIT), value);
}

TEST_F(HashPass, FileThatEndsEarlyIsAnErrorAndLeavesTheCrcAlone) {
    const uint64_t size = bytes_.size();
    for (bool crc : {true, false}) {
        std::vector<PKG_HASH_SPAN_S> pass(2);
        pass[0].ullOffset = 0;
        pass[0].ullLength = size;
        pass[1].ullOffset = size - 10;
        pass[1].ullLength = 20;
        uint32_t value = 99;
        std::string error;
        EXPECT_EQ(-1,
                  PKG_HashPass(fd_, 0, size + 10, crc ? &value : nullptr, pass.data(), pass.size(), &error));
        EXPECT_EQ("cannot read the package: it ends early", error);
        EXPECT_EQ(99U, value);
    }
    std::vector<PKG_HASH_SPAN_S> pass(1);
    pass[0].ullLength = 100;
    uint32_t value = 99;
    std::string error;
    EXPECT_EQ(-1, PKG_HashPass(-1, 0, 100, &value, pass.data(), pass.size(), &error));
    EXPECT_EQ("cannot read the package: Bad file descriptor", error);
}

TEST_F(HashPass, CopyHoldsTheBytesReadAtTheirPlaces) {
    const uint64_t size = bytes_.size();
    // With and without sub-images to hash (the copy then has the threads to itself).
    for (size_t spans : {size_t{0}, size_t{2}}) {
        std::vector<PKG_HASH_SPAN_S> pass(spans);
        for (size_t i = 0; i < spans; i++) {
            pass[i].ullOffset = 4096 + i * 1000;
            pass[i].ullLength = size / 2;
        }
        std::string copyPath = Path("copy");
        unlink(copyPath.c_str());
        int copy = open(copyPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(copy, 0);
        uint32_t value = UPDATE_CRC32_MPEG2_INIT;
        std::string error;
        int ret = PKG_HashPassCopy(fd_, 4096, size - 3, &value, pass.data(), pass.size(), copy, &error);
        close(copy);
        ASSERT_EQ(0, ret) << error;
        EXPECT_EQ(CRC32_Mpeg2(bytes_.data() + 4096, size - 4099, UPDATE_CRC32_MPEG2_INIT), value);
        for (const PKG_HASH_SPAN_S& span : pass) {
            EXPECT_EQ(Sha(span.ullOffset, span.ullLength),
                      std::string(reinterpret_cast<const char*>(span.aucSha256), PKG_SIG_SHA256_LEN));
        }
        // The bytes before the stretch are a hole (zeros); the stretch itself is the file's.
        std::string copied = ReadBytes(copyPath);
        ASSERT_EQ(size - 3, copied.size());
        EXPECT_EQ(std::string(4096, '\0'), copied.substr(0, 4096));
        EXPECT_TRUE(copied.substr(4096) == bytes_.substr(4096, size - 4099)) << spans;
    }
    // A copy that cannot be written: the pass fails and says so.
    int readOnly = open(Path("data").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    std::vector<PKG_HASH_SPAN_S> pass(1);
    pass[0].ullOffset = 0;
    pass[0].ullLength = size;
    uint32_t value = UPDATE_CRC32_MPEG2_INIT;
    std::string error;
    EXPECT_EQ(-1, PKG_HashPassCopy(fd_, 0, size, &value, pass.data(), pass.size(), readOnly, &error));
    close(readOnly);
    EXPECT_EQ("cannot write the copy: Bad file descriptor", error);
}

}  // namespace
