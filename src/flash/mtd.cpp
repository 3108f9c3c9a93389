// The system's MTD request routine behind the replaceable seam.
#include "flash/mtd.h"

#include <sys/ioctl.h>

int MTD_SystemIoctl(int fd, unsigned long ulRequest, void* pArg) {
    return ioctl(fd, ulRequest, pArg);
}

MTD_IOCTL_PF g_pfnMtdIoctl = MTD_SystemIoctl;
