// The room for a download: free space of its file system and, in RAM, the memory the kernel can give.
#include "fetch/room.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fetch/location.h"
#include "runtime/device.h"
#include "runtime/files.h"
#include "runtime/full_io.h"
#include "runtime/report.h"
#include "runtime/unique_fd.h"

#ifndef UPDATE_MEMORY_RESERVE_MIB
#error "UPDATE_MEMORY_RESERVE_MIB must be set by the build"
#endif

const long long g_llMemoryReserve = static_cast<long long>(UPDATE_MEMORY_RESERVE_MIB) << 20;

namespace {

// "/proc/meminfo" is about 1.5 KiB; its MemAvailable line comes third.
constexpr size_t kMeminfoRead = 4096;

long long Less(long long llHave, long long llKeep) {
    return llHave > llKeep ? llHave - llKeep : 0;
}

// MemAvailable of the device's meminfo, -1 when it cannot be read.
long long ReadMemAvailable() {
    UPDATE_Fd file(UPDATE_GetFiles().Open(DEVICE_PROC_MEMINFO, O_RDONLY | O_CLOEXEC, 0));
    if (!file.Valid()) {
        return -1;
    }
    char szText[kMeminfoRead + 1];
    const ssize_t got = UPDATE_ReadFull(file.Get(), szText, kMeminfoRead);
    szText[got > 0 ? got : 0] = '\0';
    return UPDATE_MemAvailable(szText);
}

}  // namespace

UPDATE_ROOM_S UPDATE_RoomOf(long long llFree, long long llAvailable, long long llSpaceReserve,
                            long long llMemReserve) {
    UPDATE_ROOM_S stRoom = {-1, llFree, llAvailable};
    if (llFree >= 0) {
        stRoom.llRoom = Less(llFree, llSpaceReserve);
    }
    if (llAvailable >= 0) {
        long long llMem = Less(llAvailable, llMemReserve);
        if (stRoom.llRoom < 0 || llMem < stRoom.llRoom) {
            stRoom.llRoom = llMem;
        }
    }
    return stRoom;
}

long long UPDATE_MemAvailable(const char* pszMeminfo) {
    static const char kKey[] = "MemAvailable:";
    for (const char* p = pszMeminfo; p != nullptr && *p != '\0';) {
        if (strncmp(p, kKey, sizeof(kKey) - 1) == 0) {
            const char* pszValue = p + sizeof(kKey) - 1;
            char* pszEnd = nullptr;
            errno = 0;
            long long llKib = strtoll(pszValue, &pszEnd, 10);
            // the figure is in kB ("MemAvailable:   207936 kB")
            if (pszEnd == pszValue || errno != 0 || llKib < 0 || strncmp(pszEnd, " kB", 3) != 0 ||
                llKib > (1LL << 52)) {
                return -1;
            }
            return llKib * 1024;
        }
        p = strchr(p, '\n');
        if (p != nullptr) {
            ++p;
        }
    }
    return -1;
}

UPDATE_ROOM_S UPDATE_DownloadRoom(int fd, long long llSpaceReserve) {
    struct statfs stFs = {};
    if (fstatfs(fd, &stFs) != 0) {
        return UPDATE_RoomOf(-1, -1, llSpaceReserve, g_llMemoryReserve);
    }
    const long long llBlock = stFs.f_frsize != 0 ? stFs.f_frsize : stFs.f_bsize;
    const long long llFree = static_cast<long long>(stFs.f_bavail) * llBlock;
    const unsigned long ulType = static_cast<unsigned long>(stFs.f_type);
    long long llAvailable = -1;
    if (ulType == UPDATE_FS_TMPFS_MAGIC || ulType == UPDATE_FS_RAMFS_MAGIC) {
        llAvailable = ReadMemAvailable();
    }
    return UPDATE_RoomOf(llFree, llAvailable, llSpaceReserve, g_llMemoryReserve);
}

void UPDATE_LogNoRoom(const char* pszWhat, const char* pszFile, long long llReceived,
                      const UPDATE_ROOM_S& stRoom) {
    if (stRoom.llAvailable < 0) {
        UPDATE_LOG(MOD_UPDATE, "No room for the %s %s: stopped after %lld bytes, %lld bytes free\n", pszWhat,
                   pszFile, llReceived, stRoom.llFree);
        return;
    }
    UPDATE_LOG(MOD_UPDATE,
               "No room for the %s %s: stopped after %lld bytes, %lld bytes free, %lld bytes of memory "
               "available of which %lld stay with the device\n",
               pszWhat, pszFile, llReceived, stRoom.llFree, stRoom.llAvailable, g_llMemoryReserve);
}
