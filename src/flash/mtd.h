// Thin wrappers over the requests of the MTD character devices, through the one device-node seam.
#pragma once

#include <sys/ioctl.h>

#include <mtd/mtd-user.h>

#include <cstdint>

#include "runtime/seam.h"

// The request numbers the updater issues, as the Linux MTD interface defines them.
static_assert(MEMGETINFO == 0x80204d01, "MEMGETINFO");
static_assert(MEMERASE == 0x40084d02, "MEMERASE");
static_assert(MEMUNLOCK == 0x40084d06, "MEMUNLOCK");
static_assert(MEMGETBADBLOCK == 0x40084d0b, "MEMGETBADBLOCK");
static_assert(MEMSETBADBLOCK == 0x40084d0c, "MEMSETBADBLOCK");

// The flash's device nodes as the updater reaches them (the MTD partitions, the boot loader's nvram
// driver): opening a node and issuing a request on it. The system's own unless a test has put its own
// in place.
class FLASH_DeviceNodes {
  public:
    virtual ~FLASH_DeviceNodes() = default;
    // As open(2) (close-on-exec added): the descriptor, or -1 with errno set.
    virtual int Open(const char* pszPath, int iFlags) = 0;
    // One request on an open descriptor: the ioctl result, with errno set on failure.
    virtual int Ioctl(int fd, unsigned long ulRequest, void* pArg) = 0;
};

FLASH_DeviceNodes*& FLASH_DeviceNodesSlot();
inline FLASH_DeviceNodes& FLASH_GetDeviceNodes() {
    return *FLASH_DeviceNodesSlot();
}
// The system's own nodes, for a stand-in that hands some requests on to them.
FLASH_DeviceNodes& FLASH_SystemDeviceNodes();

// Puts stFake in place of the device nodes for the life of the scope.
class FLASH_DeviceNodesScope : public UPDATE_SeamScope<FLASH_DeviceNodes> {
  public:
    explicit FLASH_DeviceNodesScope(FLASH_DeviceNodes& stFake)
        : UPDATE_SeamScope<FLASH_DeviceNodes>(FLASH_DeviceNodesSlot(), stFake) {}
};

inline int MTD_Ioctl(int fd, unsigned long ulRequest, void* pArg) {
    return FLASH_GetDeviceNodes().Ioctl(fd, ulRequest, pArg);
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
