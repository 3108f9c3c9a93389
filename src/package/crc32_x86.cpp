// CRC-32/MPEG-2 on x86-64: 128-bit carry-less multiply folding (PCLMULQDQ) and the same on 256-bit
// registers (VPCLMULQDQ with AVX2), with their processor probes.
#include "package/crc32_paths.h"

#if defined(CRC32_HAVE_X86)

#include <cpuid.h>
#include <immintrin.h>

namespace {

// The attributes enable the instructions for single functions, so the file builds for plain
// x86-64. CRC32_Slice16, which both paths call, stays usable on every processor.
#define CRC32_TARGET_PCLMUL __attribute__((target("pclmul,ssse3,sse4.1")))
#define CRC32_TARGET_VPCLMUL __attribute__((target("vpclmulqdq,pclmul,avx2,ssse3,sse4.1")))

// The intrinsic lists the highest byte first, so the top byte of the result takes byte 0 of v. The
// first message byte thus becomes the highest coefficient, and a second call undoes the first.
CRC32_TARGET_PCLMUL inline __m128i Reverse128(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// Moves x forward by the distance whose constants k holds (low qword x^d, high qword x^(d+64)), adds d.
CRC32_TARGET_PCLMUL inline __m128i Fold128(__m128i x, __m128i k, __m128i d) {
    // Selector 0x00 multiplies the two low halves and 0x11 the two high halves. The constants stay
    // below degree 32, so the products fit in 128 bits.
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         d);
}

CRC32_TARGET_PCLMUL inline __m128i K128(uint64_t kd, uint64_t kd64) {
    return _mm_set_epi64x(static_cast<long long>(kd64), static_cast<long long>(kd));
}

CRC32_TARGET_PCLMUL inline __m128i Load128(const unsigned char* p) {
    return Reverse128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Turns the last block back into message order and runs the tables over it from 0, as the starting
// crc is already folded in. That result is the start value for the n bytes left at p, which may be
// none.
CRC32_TARGET_PCLMUL uint32_t Finish128(__m128i x, const unsigned char* p, size_t n) {
    unsigned char block[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), Reverse128(x));
    return CRC32_Slice16(p, n, CRC32_Slice16(block, sizeof(block), 0));
}

}  // namespace

CRC32_TARGET_PCLMUL uint32_t CRC32_Pclmul(const unsigned char* p, size_t n, uint32_t crc) {
    if (n < kCrc32FoldMin) {
        return CRC32_Slice16(p, n, crc);
    }
    const __m128i k512 = K128(kCrc32X512, kCrc32X576);
    const __m128i k128 = K128(kCrc32X128, kCrc32X192);
    // The first argument is the highest 32 bits, so crc lands on the first four message bytes.
    __m128i x0 = _mm_xor_si128(Load128(p), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    __m128i x1 = Load128(p + 16);
    __m128i x2 = Load128(p + 32);
    __m128i x3 = Load128(p + 48);
    p += 64;
    n -= 64;
    // At the minimum of 256 bytes, 192 remain after the first loads, so three rounds use up the
    // input and the 16-byte loop does not run.
    while (n >= 64) {
        x0 = Fold128(x0, k512, Load128(p));
        x1 = Fold128(x1, k512, Load128(p + 16));
        x2 = Fold128(x2, k512, Load128(p + 32));
        x3 = Fold128(x3, k512, Load128(p + 48));
        p += 64;
        n -= 64;
    }
    // Joins the four neighbouring blocks in message order, each step moving the sum 16 bytes on.
    __m128i x = Fold128(Fold128(Fold128(x0, k128, x1), k128, x2), k128, x3);
    while (n >= 16) {
        x = Fold128(x, k128, Load128(p));
        p += 16;
        n -= 16;
    }
    return Finish128(x, p, n);
}

namespace {

// The shuffle works within each 128-bit lane, so the lanes are reversed separately and do not
// change places: the low lane holds the earlier 16 bytes.
CRC32_TARGET_VPCLMUL inline __m256i Load256(const unsigned char* p) {
    const __m256i rev = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4,
                                        5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), rev);
}

// Both lanes multiply independently, which makes this two 128-bit folds side by side; k must
// therefore carry the same constants in both lanes.
CRC32_TARGET_VPCLMUL inline __m256i Fold256(__m256i x, __m256i k, __m256i d) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), d);
}

}  // namespace

CRC32_TARGET_VPCLMUL uint32_t CRC32_Vpclmul(const unsigned char* p, size_t n, uint32_t crc) {
    if (n < kCrc32FoldMin) {
        return CRC32_Slice16(p, n, crc);
    }
    // Four 256-bit accumulators hold eight consecutive 16-byte blocks of each 128-byte step.
    const __m256i k1024 = _mm256_broadcastsi128_si256(K128(kCrc32X1024, kCrc32X1088));
    // Element 3 is the top of the low lane, where the first message bytes lie; in the high lane
    // crc would fall on the second block.
    __m256i y0 = _mm256_xor_si256(Load256(p), _mm256_set_epi32(0, 0, 0, 0, static_cast<int>(crc), 0, 0, 0));
    __m256i y1 = Load256(p + 32);
    __m256i y2 = Load256(p + 64);
    __m256i y3 = Load256(p + 96);
    p += 128;
    n -= 128;
    // Each lane moves 128 bytes, or 1024 bits, per round. With n = 300, 172 bytes remain after the
    // first loads, one round leaves 44, two single blocks leave 12, and the tables finish those.
    while (n >= 128) {
        y0 = Fold256(y0, k1024, Load256(p));
        y1 = Fold256(y1, k1024, Load256(p + 32));
        y2 = Fold256(y2, k1024, Load256(p + 64));
        y3 = Fold256(y3, k1024, Load256(p + 96));
        p += 128;
        n -= 128;
    }
    const __m128i k128 = K128(kCrc32X128, kCrc32X192);
    const __m256i ys[4] = {y0, y1, y2, y3};
    __m128i x = _mm256_castsi256_si128(y0);
    // Joins the eight lanes in message order, low lane before high. x already starts as the low
    // lane of y0, so the first pass adds only the high one, giving seven folds in all.
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            x = Fold128(x, k128, _mm256_castsi256_si128(ys[i]));
        }
        x = Fold128(x, k128, _mm256_extracti128_si256(ys[i], 1));
    }
    while (n >= 16) {
        x = Fold128(x, k128, Load128(p));
        p += 16;
        n -= 16;
    }
    return Finish128(x, p, n);
}

bool CRC32_CpuHasPclmul() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The call returns 0 when the processor does not offer the requested leaf, and the registers
    // then hold nothing to test.
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
        return false;
    }
    return (c & bit_PCLMUL) != 0 && (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
}

bool CRC32_CpuHasVpclmul() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 1 is read again because the tests below need its OSXSAVE and AVX bits, which the first
    // probe does not pass on.
    if (!CRC32_CpuHasPclmul() || __get_cpuid(1, &a, &b, &c, &d) == 0) {
        return false;
    }
    // The system must save the 256-bit registers: OSXSAVE set and XCR0 holding the SSE and AVX states.
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
        return false;
    }
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    // The instruction faults unless OSXSAVE is set, so it must stay behind the test above.
    // Register ecx = 0 selects XCR0.
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    // Bits 1 and 2 are the SSE and AVX states, and both must be set: a value of 0x3 gives 0x2
    // under the mask and is refused.
    if ((xcr0_lo & 0x6U) != 0x6U) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return false;
    }
    // Leaf 7 reports AVX2 in ebx but VPCLMULQDQ in ecx, and the folding needs both.
    return (b & bit_AVX2) != 0 && (c & bit_VPCLMULQDQ) != 0;
}

#endif  // CRC32_HAVE_X86
