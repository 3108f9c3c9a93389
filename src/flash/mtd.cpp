// The system's device nodes behind the replaceable seam.
#include "flash/mtd.h"

#include <fcntl.h>
#include <sys/ioctl.h>

namespace {

// Forwards opens and requests to the operating system and hands out a replaceable pointer, which
// starts at this forwarding object.
class SystemDeviceNodes : public FLASH_DeviceNodes {
  public:
    int Open(const char* pszPath, int iFlags) override { return open(pszPath, iFlags | O_CLOEXEC); }
    int Ioctl(int fd, unsigned long ulRequest, void* pArg) override { return ioctl(fd, ulRequest, pArg); }
};

SystemDeviceNodes s_stSystemNodes;

}  // namespace

FLASH_DeviceNodes& FLASH_SystemDeviceNodes() {
    return s_stSystemNodes;
}

FLASH_DeviceNodes*& FLASH_DeviceNodesSlot() {
    // Returned by reference, so an assignment through it redirects later lookups.
    static FLASH_DeviceNodes* s_pstNodes = &s_stSystemNodes;
    return s_pstNodes;
}
