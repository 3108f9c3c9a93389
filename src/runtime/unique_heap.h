// Heap blocks from malloc owned by one scope, released with free.
#pragma once

#include <cstdlib>
#include <memory>

struct UPDATE_FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using UPDATE_HeapPtr = std::unique_ptr<T, UPDATE_FreeDeleter>;
