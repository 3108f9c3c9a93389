// Input/output steps of the flash applets that end the process with status 1 when they fail.
#include "applets/applet_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flash/mtd.h"

// Wraps the system calls of the flash applets so that callers go on only with a good result: a
// failed step prints its message to stderr and exits. The full write is the exception and returns
// its count for the caller to judge. The read-ahead class works in a buffer its caller owns: Seek
// sets the position, and Next hands out chunks, calling Fill once everything buffered is used up.
// Since exit runs no destructors of local objects, descriptors held there are then closed by the
// kernel.
APPLET_FD::~APPLET_FD() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

int APPLET_OpenOrDie(const char* pszPath, int iFlags) {
    int fd = open(pszPath, iFlags);
    if (fd < 0) {
        fprintf(stderr, "update: can't open '%s' (error %s)\n", pszPath, strerror(errno));
        exit(1);
    }
    return fd;
}

off_t APPLET_SeekOrDie(int fd, off_t llOffset, int iWhence) {
    off_t llPos = lseek(fd, llOffset, iWhence);
    if (llPos == static_cast<off_t>(-1)) {
        if (iWhence == SEEK_SET) {
            fprintf(stderr, "update: lseek(%lu) (error %s)\n", static_cast<unsigned long>(llOffset),
                    strerror(errno));
        } else {
            fprintf(stderr, "update: lseek (error %s)\n", strerror(errno));
        }
        exit(1);
    }
    return llPos;
}

void APPLET_ReadOrDie(int fd, void* pBuf, size_t ulSize) {
    char* pcBuf = static_cast<char*>(pBuf);
    size_t ulDone = 0;
    while (ulDone < ulSize) {
        ssize_t lRead = read(fd, pcBuf + ulDone, ulSize - ulDone);
        if (lRead < 0 && errno == EINTR) {
            continue;
        }
        // End of file and a real error both leave the loop here, and the count check below turns
        // either into the same exit.
        if (lRead <= 0) {
            break;
        }
        ulDone += static_cast<size_t>(lRead);
    }
    if (ulDone != ulSize) {
        fprintf(stderr, "update: short read\n");
        exit(1);
    }
}

ssize_t APPLET_WriteFull(int fd, const void* pBuf, size_t ulSize) {
    const char* pcBuf = static_cast<const char*>(pBuf);
    size_t ulDone = 0;
    while (ulDone < ulSize) {
        ssize_t lWritten = write(fd, pcBuf + ulDone, ulSize - ulDone);
        if (lWritten < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes already written take precedence over the error: if 4096 of 8192 went out
            // before the failure, the result is 4096, and errno still holds the cause.
            return ulDone == 0 ? -1 : static_cast<ssize_t>(ulDone);
        }
        if (lWritten == 0) {
            // The device takes nothing more: repeating would never end.
            break;
        }
        ulDone += static_cast<size_t>(lWritten);
    }
    return static_cast<ssize_t>(ulDone);
}

void APPLET_ReadAhead::Seek(off_t llOffset) {
    m_llNext = APPLET_SeekOrDie(m_fd, llOffset, SEEK_SET);
    m_ulHave = 0;
    m_ulPos = 0;
    // Clearing the end mark lets Next fill again, even if an earlier pass ran into the end of the
    // input.
    m_bEnd = false;
}

void APPLET_ReadAhead::Fill(size_t ulWant) {
    m_ulHave = 0;
    m_ulPos = 0;
    // After a failed read of several chunks each chunk is read on its own, so that the chunks
    // before the failing one are still handed out, as chunk-by-chunk reads would have had them.
    bool bByChunk = false;
    while (m_ulHave < ulWant) {
        size_t ulAsk = ulWant - m_ulHave;
        if (bByChunk) {
            // Bytes left in the current chunk: with chunks of 8192 and 10000 bytes held, 8192 -
            // 1808 = 6384, so the next read stops at 16384.
            size_t ulToBoundary = m_ulChunk - m_ulHave % m_ulChunk;
            ulAsk = ulAsk < ulToBoundary ? ulAsk : ulToBoundary;
        }
        ssize_t lRead = read(m_fd, m_pBuf + m_ulHave, ulAsk);
        if (lRead < 0 && errno == EINTR) {
            continue;
        }
        if (lRead > 0) {
            m_ulHave += static_cast<size_t>(lRead);
            m_llNext += lRead;
            continue;
        }
        // A failed read may have moved the position: it is set back to the first byte not taken.
        if (lRead < 0 && !bByChunk && ulAsk > m_ulChunk - m_ulHave % m_ulChunk &&
            lseek(m_fd, m_llNext, SEEK_SET) == m_llNext) {
            bByChunk = true;
            continue;
        }
        m_bEnd = true;
        return;
    }
}

const unsigned char* APPLET_ReadAhead::Next(size_t ulSize, size_t ulRest) {
    // Refilling starts the buffer again at 0, so it waits until every held byte is handed out; a
    // remainder smaller than the request ends in the short read below.
    if (m_ulHave - m_ulPos < ulSize && m_ulPos == m_ulHave && !m_bEnd) {
        Fill(ulRest < m_ulCapacity ? ulRest : m_ulCapacity);
    }
    if (m_ulHave - m_ulPos < ulSize) {
        fprintf(stderr, "update: short read\n");
        exit(1);
    }
    // The pointer leads into the shared buffer, so its bytes hold only until a later Next refills
    // it.
    const unsigned char* p = m_pBuf + m_ulPos;
    m_ulPos += ulSize;
    return p;
}

int APPLET_IoctlOrDie(int fd, unsigned long ulRequest, void* pArg) {
    int iRet = MTD_Ioctl(fd, ulRequest, pArg);
    if (iRet < 0) {
        fprintf(stderr, "update: ioctl %#x failed (error %s)\n", static_cast<unsigned>(ulRequest),
                strerror(errno));
        exit(1);
    }
    return iRet;
}

void* APPLET_AllocOrDie(size_t ulSize) {
    void* p = malloc(ulSize);
    if (p == nullptr) {
        fprintf(stderr, "update: out-of-memory\n");
        exit(1);
    }
    return p;
}
