// Owned descriptors and buffers, and whole reads and writes, for the package reader.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "runtime/unique_fd.h"

// A zero-filled heap buffer freed when it goes out of scope.
class PKG_Buffer {
  public:
    explicit PKG_Buffer(size_t ulSize) : m_p(static_cast<unsigned char*>(calloc(1, ulSize))) {}
    ~PKG_Buffer() { free(m_p); }
    PKG_Buffer(const PKG_Buffer&) = delete;
    PKG_Buffer& operator=(const PKG_Buffer&) = delete;
    bool Valid() const { return m_p != nullptr; }
    unsigned char* Data() const { return m_p; }

  private:
    unsigned char* m_p;
};

// One read of at most ulSize bytes, repeated when a signal interrupts it; bytes read, 0 at the end, or -1.
ssize_t PKG_ReadSome(int fd, void* pBuf, size_t ulSize);

// Reads until ulSize bytes are in or the file ends; bytes read, or -1 on a read error.
ssize_t PKG_ReadFull(int fd, void* pBuf, size_t ulSize);

// Writes all ulSize bytes; 0, or -1 on a write error.
int PKG_WriteFull(int fd, const void* pBuf, size_t ulSize);
