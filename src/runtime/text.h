// Bounded copies into the fixed-size text fields of the program's records.
#pragma once

#include <cstddef>
#include <cstring>

// Copies at most size - 1 characters of src into dst and always terminates it.
// Returns 1 when src had to be cut, 0 otherwise.
inline int UPDATE_CopyText(char* dst, size_t size, const char* src) {
    if (size == 0) {
        return 1;
    }
    if (src == nullptr) {
        dst[0] = '\0';
        return 0;
    }
    size_t len = strnlen(src, size);
    int cut = 0;
    if (len >= size) {
        len = size - 1;
        cut = 1;
    }
    memcpy(dst, src, len);
    dst[len] = '\0';
    return cut;
}

template <size_t N>
inline int UPDATE_CopyText(char (&dst)[N], const char* src) {
    return UPDATE_CopyText(dst, N, src);
}

// Appends src to the terminated text in dst without passing size; returns 1 when cut.
inline int UPDATE_AppendText(char* dst, size_t size, const char* src) {
    size_t used = strnlen(dst, size);
    if (used >= size) {
        return 1;
    }
    return UPDATE_CopyText(dst + used, size - used, src);
}

template <size_t N>
inline int UPDATE_AppendText(char (&dst)[N], const char* src) {
    return UPDATE_AppendText(dst, N, src);
}
