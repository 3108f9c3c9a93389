// Input/output steps of the flash applets that end the process with status 1 when they fail.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Size of each of the two transfer buffers of flashcp.
#define FLASHCP_BUF_SIZE 8192

// Opens path with flags; "update: can't open '%s' (error %s)" and exit 1 on failure.
int APPLET_OpenOrDie(const char* pszPath, int iFlags);
// Seeks; "update: lseek(%lu) (error %s)" (SEEK_SET) or "update: lseek (error %s)" and exit 1.
off_t APPLET_SeekOrDie(int fd, off_t llOffset, int iWhence);
// Reads exactly ulSize bytes, repeating short and interrupted reads; "update: short read" and
// exit 1 when the end of the file or an error comes first.
void APPLET_ReadOrDie(int fd, void* pBuf, size_t ulSize);
// Writes ulSize bytes, repeating short and interrupted writes. Returns the bytes written; -1 (with
// errno) when an error came before any byte. A write that takes no byte and reports no error
// ends the repetition, so the caller sees a short count.
ssize_t APPLET_WriteFull(int fd, const void* pBuf, size_t ulSize);
// Issues an MTD request; "update: ioctl %#x failed (error %s)" and exit 1 on failure.
int APPLET_IoctlOrDie(int fd, unsigned long ulRequest, void* pArg);
// Allocates ulSize bytes; "update: out-of-memory" and exit 1 on failure.
void* APPLET_AllocOrDie(size_t ulSize);

// Closes a descriptor when it goes out of scope.
class APPLET_FD {
  public:
    explicit APPLET_FD(int fd) : m_fd(fd) {}
    ~APPLET_FD();
    APPLET_FD(const APPLET_FD&) = delete;
    APPLET_FD& operator=(const APPLET_FD&) = delete;
    int Get() const { return m_fd; }

  private:
    int m_fd;
};
