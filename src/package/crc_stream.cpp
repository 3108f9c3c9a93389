// CRC of a file's rest: on large files the two halves are read and folded on two threads and then joined.
#include "package/crc_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "package/crc32_mpeg2.h"
#include "runtime/full_io.h"

namespace {

// Below this much data a second thread does not pay for itself.
constexpr off_t kSplitMin = 4 << 20;

// One stretch of the file, read with pread through its own part of the buffer, so that each thread's data
// stays in its own core's cache.
struct Stretch {
    int fd = -1;
    off_t lStart = 0;
    off_t lEnd = -1;  // -1: to the end of the file
    unsigned char* pBuf = nullptr;
    size_t ulSize = 0;
    uint32_t ulCrc = 0;
    uint64_t ullLen = 0;
    int iRet = 0;

    void Run() {
        off_t lPos = lStart;
        for (;;) {
            size_t ulWant = ulSize;
            if (lEnd >= 0) {
                if (lPos >= lEnd) {
                    break;
                }
                if (static_cast<uint64_t>(lEnd - lPos) < ulWant) {
                    ulWant = static_cast<size_t>(lEnd - lPos);
                }
            }
            ssize_t lRead = pread(fd, pBuf, ulWant, lPos);
            if (lRead < 0 && errno == EINTR) {
                continue;
            }
            if (lRead < 0) {
                iRet = -1;
                return;
            }
            if (lRead == 0) {
                break;
            }
            ulCrc = CRC32_Mpeg2(pBuf, static_cast<size_t>(lRead), ulCrc);
            lPos += lRead;
            ullLen += static_cast<uint64_t>(lRead);
        }
    }
};

}  // namespace

int PKG_CrcStream(int fd, unsigned char* pBuf, size_t ulSize, uint32_t* pulCrc) {
    struct stat st {};
    off_t lPos = lseek(fd, 0, SEEK_CUR);
    if (lPos < 0 || fstat(fd, &st) != 0) {
        lPos = -1;
    }
    Stretch stFirst;
    stFirst.fd = fd;
    stFirst.lStart = lPos;
    stFirst.pBuf = pBuf;
    stFirst.ulSize = ulSize;
    stFirst.ulCrc = *pulCrc;
    if (lPos < 0 || !S_ISREG(st.st_mode) || st.st_size - lPos < kSplitMin || ulSize < 2) {
        // Not a plain file (or a small one): one pass with read() from the current position.
        uint32_t ulCrc = *pulCrc;
        for (;;) {
            ssize_t lRead = UPDATE_ReadSome(fd, pBuf, ulSize);
            if (lRead < 0) {
                return -1;
            }
            if (lRead == 0) {
                break;
            }
            ulCrc = CRC32_Mpeg2(pBuf, static_cast<size_t>(lRead), ulCrc);
        }
        *pulCrc = ulCrc;
        return 0;
    }
    // The second half starts from 0 and is joined to the first by advancing the first's CRC over its length.
    off_t lMid = lPos + (st.st_size - lPos) / 2;
    stFirst.lEnd = lMid;
    stFirst.ulSize = ulSize / 2;
    Stretch stSecond;
    stSecond.fd = fd;
    stSecond.lStart = lMid;
    stSecond.pBuf = pBuf + ulSize / 2;
    stSecond.ulSize = ulSize / 2;
    std::thread helper;
    bool bThread = true;
    try {
        helper = std::thread(&Stretch::Run, &stSecond);
    } catch (const std::system_error&) {
        bThread = false;
    }
    stFirst.Run();
    if (bThread) {
        helper.join();
    } else {
        stSecond.Run();
    }
    if (stFirst.iRet != 0 || stSecond.iRet != 0) {
        return -1;
    }
    *pulCrc = CRC32_Mpeg2Zeros(stFirst.ulCrc, stSecond.ullLen) ^ stSecond.ulCrc;
    lseek(fd, 0, SEEK_END);
    return 0;
}
