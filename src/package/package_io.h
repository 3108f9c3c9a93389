// Owned buffers for the package reader, with the descriptor and whole-transfer helpers it uses.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "runtime/full_io.h"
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
