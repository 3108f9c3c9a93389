// One read of a package feeding its CRC and the SHA-256 of its signed sub-images at the same time: the
// reading thread folds each chunk into the CRC while hashing threads take the same chunk for their
// sub-images, so the check costs the slower of the two and not their sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "package/sign/signature.h"

// A stretch of the file whose SHA-256 is wanted.
struct PKG_HASH_SPAN_S {
    uint64_t ullOffset = 0;
    uint64_t ullLength = 0;
    uint8_t aucSha256[PKG_SIG_SHA256_LEN]{};  // the result; zeros when it could not be computed
};

// Reads fd once, in order, between ullFrom and ullTo. With pulCrc every byte between them is read and
// *pulCrc (the CRC so far) advanced over it; without, only the bytes of the spans are read. Each of the
// ulSpans spans at pastSpans (at most PKG_HASH_PASS_SPANS, between ullFrom and ullTo) gets the SHA-256 of
// its bytes. The chunks in flight are bounded
// (PKG_HASH_PASS_MEMORY bytes); the threads are joined before it returns. 0, or -1 with *pstrError (a read
// error, or the file ends early).
int PKG_HashPass(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc, PKG_HASH_SPAN_S* pastSpans,
                 size_t ulSpans, std::string* pstrError);
// The same, every byte read (pulCrc given) also written at its own offset into fdCopy, from the chunks the
// pass reads, so that the copy holds the very bytes the CRC and the hashes cover; the writes run on a
// thread of their own beside the hashers (the bytes before ullFrom are left to the caller). 0, or -1 with
// *pstrError (a read or write error, or the file ends early).
int PKG_HashPassCopy(int fd, uint64_t ullFrom, uint64_t ullTo, uint32_t* pulCrc, PKG_HASH_SPAN_S* pastSpans,
                     size_t ulSpans, int fdCopy, std::string* pstrError);

// The most spans of one pass: one per table entry.
#define PKG_HASH_PASS_SPANS UPDATE_PKG_TABLE_MIN_ENTRIES
// The reads of one pass, and the bytes of its chunk buffers (the reads in flight).
#define PKG_HASH_PASS_CHUNK (64U * 1024U)
#define PKG_HASH_PASS_MEMORY (8U * PKG_HASH_PASS_CHUNK)
