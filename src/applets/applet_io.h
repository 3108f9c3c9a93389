// Input/output steps of the flash applets that end the process with status 1 when they fail.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The unit of flashcp's copy: each progress line, device write and comparison covers one chunk.
#define FLASHCP_BUF_SIZE 8192
// Size of each of flashcp's two transfer buffers: the file and, while verifying, the device are
// read this many bytes at a time and handed out one chunk at a time.
#define FLASHCP_READ_AHEAD (8 * FLASHCP_BUF_SIZE)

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

// Reads a file or a device ahead, several chunks at a time, into a caller's buffer and hands the
// bytes out one chunk at a time: the bytes, their order and the chunk at which a short input
// ends the process are those of chunk-by-chunk reads, with fewer system calls.
class APPLET_ReadAhead {
  public:
    // pBuf holds ulCapacity bytes, a multiple of ulChunk.
    APPLET_ReadAhead(int fd, unsigned char* pBuf, size_t ulCapacity, size_t ulChunk)
        : m_fd(fd), m_pBuf(pBuf), m_ulCapacity(ulCapacity), m_ulChunk(ulChunk) {}
    APPLET_ReadAhead(const APPLET_ReadAhead&) = delete;
    APPLET_ReadAhead& operator=(const APPLET_ReadAhead&) = delete;
    // Seeks to llOffset from the start (APPLET_SeekOrDie) and drops what was read ahead.
    void Seek(off_t llOffset);
    // The next ulSize bytes (at most one chunk); ulRest bytes, ulSize included, are still wanted in
    // all, so nothing past them is read. "update: short read" and exit 1 when the input ends or
    // fails before them.
    const unsigned char* Next(size_t ulSize, size_t ulRest);

  private:
    void Fill(size_t ulWant);

    int m_fd;
    unsigned char* m_pBuf;
    size_t m_ulCapacity;
    size_t m_ulChunk;
    size_t m_ulHave = 0;  // bytes in the buffer
    size_t m_ulPos = 0;   // bytes of them handed out
    off_t m_llNext = 0;   // position of the next byte read from the descriptor
    bool m_bEnd = false;  // the input ended or failed
};
