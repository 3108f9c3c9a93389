// Thin wrappers over the requests of the MTD character devices; tests may replace the one ioctl seam.
#pragma once

#include <sys/ioctl.h>

#include <mtd/mtd-user.h>

#include <cstdint>

// The request numbers the updater issues, as the Linux MTD interface defines them.
static_assert(MEMGETINFO == 0x80204d01, "MEMGETINFO");
static_assert(MEMERASE == 0x40084d02, "MEMERASE");
static_assert(MEMUNLOCK == 0x40084d06, "MEMUNLOCK");
static_assert(MEMGETBADBLOCK == 0x40084d0b, "MEMGETBADBLOCK");
static_assert(MEMSETBADBLOCK == 0x40084d0c, "MEMSETBADBLOCK");

// Issues one request on an open MTD descriptor: the ioctl result, with errno set on failure.
using MTD_IOCTL_PF = int (*)(int fd, unsigned long ulRequest, void* pArg);

// The seam every MTD request goes through; the system's ioctl unless a test has replaced it.
extern MTD_IOCTL_PF g_pfnMtdIoctl;

// The system's own request routine, the default of the seam.
int MTD_SystemIoctl(int fd, unsigned long ulRequest, void* pArg);

inline int MTD_Ioctl(int fd, unsigned long ulRequest, void* pArg) {
    return g_pfnMtdIoctl(fd, ulRequest, pArg);
}
inline int MTD_GetInfo(int fd, mtd_info_user* pstInfo) {
    return MTD_Ioctl(fd, MEMGETINFO, pstInfo);
}
inline int MTD_Erase(int fd, erase_info_user* pstErase) {
    return MTD_Ioctl(fd, MEMERASE, pstErase);
}
inline int MTD_Unlock(int fd, erase_info_user* pstErase) {
    return MTD_Ioctl(fd, MEMUNLOCK, pstErase);
}
// Positive when the block at llOffset is bad, 0 when good, negative with errno on failure.
inline int MTD_GetBadBlock(int fd, int64_t llOffset) {
    long long llArg = llOffset;
    return MTD_Ioctl(fd, MEMGETBADBLOCK, &llArg);
}
// Marks the block at llOffset bad: 0, or negative with errno on failure.
inline int MTD_SetBadBlock(int fd, int64_t llOffset) {
    long long llArg = llOffset;
    return MTD_Ioctl(fd, MEMSETBADBLOCK, &llArg);
}
