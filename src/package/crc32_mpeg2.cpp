// CRC-32/MPEG-2: byte-wise definition, slicing tables, carry-less multiply folding, run-time choice.
#include "package/crc32_mpeg2.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define CRC32_HAVE_X86 1
#endif

#if defined(__aarch64__)
#include <arm_acle.h>
#include <arm_neon.h>
#include <sys/auxv.h>
#ifndef HWCAP_PMULL
#define HWCAP_PMULL (1 << 4)
#endif
#ifndef HWCAP_CRC32
#define HWCAP_CRC32 (1 << 7)
#endif
#define CRC32_HAVE_ARM 1
#endif

namespace {

constexpr uint32_t kPoly = 0x04C11DB7U;

struct Tables {
    uint32_t t[16][256];
};

constexpr Tables MakeTables() {
    Tables tab{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; k++) {
            c = (c & 0x80000000U) != 0 ? (c << 1) ^ kPoly : (c << 1);
        }
        tab.t[0][i] = c;
    }
    // t[k][i]: the contribution of byte i followed by k zero bytes.
    for (int k = 1; k < 16; k++) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t prev = tab.t[k - 1][i];
            tab.t[k][i] = (prev << 8) ^ tab.t[0][prev >> 24];
        }
    }
    return tab;
}

constexpr Tables kTab = MakeTables();

// x^n mod P as a polynomial of degree below 32 (bit i is the coefficient of x^i).
constexpr uint32_t XPowMod(uint32_t n) {
    uint32_t r = 1;
    for (uint32_t i = 0; i < n; i++) {
        r = (r & 0x80000000U) != 0 ? (r << 1) ^ kPoly : (r << 1);
    }
    return r;
}

inline uint32_t LoadBe32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint32_t CrcBytewise(const unsigned char* p, size_t n, uint32_t crc) {
    for (size_t i = 0; i < n; i++) {
        crc = (crc << 8) ^ kTab.t[0][(crc >> 24) ^ p[i]];
    }
    return crc;
}

inline uint32_t Slice4(uint32_t w, int k) {
    return kTab.t[k + 3][w >> 24] ^ kTab.t[k + 2][(w >> 16) & 0xff] ^ kTab.t[k + 1][(w >> 8) & 0xff] ^
           kTab.t[k][w & 0xff];
}

uint32_t CrcSlice8(const unsigned char* p, size_t n, uint32_t crc) {
    while (n >= 8) {
        crc = Slice4(LoadBe32(p) ^ crc, 4) ^ Slice4(LoadBe32(p + 4), 0);
        p += 8;
        n -= 8;
    }
    return CrcBytewise(p, n, crc);
}

uint32_t CrcSlice16(const unsigned char* p, size_t n, uint32_t crc) {
    while (n >= 16) {
        crc = Slice4(LoadBe32(p) ^ crc, 12) ^ Slice4(LoadBe32(p + 4), 8) ^ Slice4(LoadBe32(p + 8), 4) ^
              Slice4(LoadBe32(p + 12), 0);
        p += 16;
        n -= 16;
    }
    return CrcBytewise(p, n, crc);
}

// The folding paths keep the message as a polynomial in 128-bit blocks, highest coefficient first, and
// replace a block B that lies d bits before the end by Bhigh * (x^(d+64) mod P) + Blow * (x^d mod P), which
// is equal modulo P. What is left at the end (16 bytes and the tail) is finished by slicing with a start
// value of 0: the CRC of those bytes is the CRC of the whole message.
constexpr size_t kFoldMin = 256;
constexpr uint64_t kX128 = XPowMod(128), kX192 = XPowMod(192);
constexpr uint64_t kX512 = XPowMod(512), kX576 = XPowMod(576);
constexpr uint64_t kX1024 = XPowMod(1024), kX1088 = XPowMod(1088);

#if defined(CRC32_HAVE_X86)

#define CRC32_TARGET_PCLMUL __attribute__((target("pclmul,ssse3,sse4.1")))
#define CRC32_TARGET_VPCLMUL __attribute__((target("vpclmulqdq,pclmul,avx2,ssse3,sse4.1")))

CRC32_TARGET_PCLMUL inline __m128i Reverse128(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// Moves x forward by the distance whose constants k holds (low qword x^d, high qword x^(d+64)), adds d.
CRC32_TARGET_PCLMUL inline __m128i Fold128(__m128i x, __m128i k, __m128i d) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         d);
}

CRC32_TARGET_PCLMUL inline __m128i K128(uint64_t kd, uint64_t kd64) {
    return _mm_set_epi64x(static_cast<long long>(kd64), static_cast<long long>(kd));
}

CRC32_TARGET_PCLMUL inline __m128i Load128(const unsigned char* p) {
    return Reverse128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

CRC32_TARGET_PCLMUL uint32_t Finish128(__m128i x, const unsigned char* p, size_t n) {
    unsigned char block[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), Reverse128(x));
    return CrcSlice16(p, n, CrcSlice16(block, sizeof(block), 0));
}

CRC32_TARGET_PCLMUL uint32_t CrcPclmul(const unsigned char* p, size_t n, uint32_t crc) {
    if (n < kFoldMin) {
        return CrcSlice16(p, n, crc);
    }
    const __m128i k512 = K128(kX512, kX576);
    const __m128i k128 = K128(kX128, kX192);
    __m128i x0 = _mm_xor_si128(Load128(p), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    __m128i x1 = Load128(p + 16);
    __m128i x2 = Load128(p + 32);
    __m128i x3 = Load128(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = Fold128(x0, k512, Load128(p));
        x1 = Fold128(x1, k512, Load128(p + 16));
        x2 = Fold128(x2, k512, Load128(p + 32));
        x3 = Fold128(x3, k512, Load128(p + 48));
        p += 64;
        n -= 64;
    }
    __m128i x = Fold128(Fold128(Fold128(x0, k128, x1), k128, x2), k128, x3);
    while (n >= 16) {
        x = Fold128(x, k128, Load128(p));
        p += 16;
        n -= 16;
    }
    return Finish128(x, p, n);
}

CRC32_TARGET_VPCLMUL inline __m256i Load256(const unsigned char* p) {
    const __m256i rev = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4,
                                        5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), rev);
}

CRC32_TARGET_VPCLMUL inline __m256i Fold256(__m256i x, __m256i k, __m256i d) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), d);
}

CRC32_TARGET_VPCLMUL uint32_t CrcVpclmul(const unsigned char* p, size_t n, uint32_t crc) {
    if (n < kFoldMin) {
        return CrcSlice16(p, n, crc);
    }
    // Four 256-bit accumulators hold eight consecutive 16-byte blocks of each 128-byte step.
    const __m256i k1024 = _mm256_broadcastsi128_si256(K128(kX1024, kX1088));
    __m256i y0 = _mm256_xor_si256(Load256(p), _mm256_set_epi32(0, 0, 0, 0, static_cast<int>(crc), 0, 0, 0));
    __m256i y1 = Load256(p + 32);
    __m256i y2 = Load256(p + 64);
    __m256i y3 = Load256(p + 96);
    p += 128;
    n -= 128;
    while (n >= 128) {
        y0 = Fold256(y0, k1024, Load256(p));
        y1 = Fold256(y1, k1024, Load256(p + 32));
        y2 = Fold256(y2, k1024, Load256(p + 64));
        y3 = Fold256(y3, k1024, Load256(p + 96));
        p += 128;
        n -= 128;
    }
    const __m128i k128 = K128(kX128, kX192);
    const __m256i ys[4] = {y0, y1, y2, y3};
    __m128i x = _mm256_castsi256_si128(y0);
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

bool CpuHasPclmul() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
        return false;
    }
    return (c & bit_PCLMUL) != 0 && (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
}

bool CpuHasVpclmul() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!CpuHasPclmul() || __get_cpuid(1, &a, &b, &c, &d) == 0) {
        return false;
    }
    // The system must save the 256-bit registers: OSXSAVE set and XCR0 holding the SSE and AVX states.
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
        return false;
    }
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x6U) != 0x6U) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return false;
    }
    return (b & bit_AVX2) != 0 && (c & bit_VPCLMULQDQ) != 0;
}

#endif  // CRC32_HAVE_X86

#if defined(CRC32_HAVE_ARM)

#if defined(__clang__)
#define CRC32_TARGET_ARM_CRC __attribute__((target("crc")))
#define CRC32_TARGET_ARM_PMULL __attribute__((target("aes")))
#else
#define CRC32_TARGET_ARM_CRC __attribute__((target("+crc")))
#define CRC32_TARGET_ARM_PMULL __attribute__((target("+crypto")))
#endif

inline uint64_t Rbit64(uint64_t v) {
    uint64_t r;
    __asm__("rbit %x0, %x1" : "=r"(r) : "r"(v));
    return r;
}

inline uint32_t Rbit32(uint32_t v) {
    uint32_t r;
    __asm__("rbit %w0, %w1" : "=r"(r) : "r"(v));
    return r;
}

// The CRC32 instructions compute the reflected CRC of the same polynomial. Reversing the bits of every byte
// and of the running value turns the one into the other: the instruction sees the message bits in the order
// in which the definition takes them.
CRC32_TARGET_ARM_CRC uint32_t CrcArmCrc32(const unsigned char* p, size_t n, uint32_t crc) {
    uint32_t r = Rbit32(crc);
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, p, sizeof(w));
        r = __crc32d(r, Rbit64(__builtin_bswap64(w)));
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        r = __crc32b(r, static_cast<uint8_t>(Rbit32(*p) >> 24));
        p++;
        n--;
    }
    return Rbit32(r);
}

CRC32_TARGET_ARM_PMULL inline uint64x2_t LoadRev128(const unsigned char* p) {
    uint8x16_t v = vrev64q_u8(vld1q_u8(p));
    return vreinterpretq_u64_u8(vextq_u8(v, v, 8));
}

CRC32_TARGET_ARM_PMULL inline uint64x2_t FoldPmull(uint64x2_t x, uint64x2_t k, uint64x2_t d) {
    poly64x2_t px = vreinterpretq_p64_u64(x);
    poly64x2_t pk = vreinterpretq_p64_u64(k);
    poly128_t lo = vmull_p64(vgetq_lane_p64(px, 0), vgetq_lane_p64(pk, 0));
    poly128_t hi = vmull_high_p64(px, pk);
    return veorq_u64(veorq_u64(vreinterpretq_u64_p128(lo), vreinterpretq_u64_p128(hi)), d);
}

CRC32_TARGET_ARM_PMULL inline uint64x2_t KPmull(uint64_t kd, uint64_t kd64) {
    const uint64_t k[2] = {kd, kd64};
    return vld1q_u64(k);
}

CRC32_TARGET_ARM_PMULL uint32_t CrcArmPmull(const unsigned char* p, size_t n, uint32_t crc) {
    if (n < kFoldMin) {
        return CrcSlice16(p, n, crc);
    }
    const uint64x2_t k512 = KPmull(kX512, kX576);
    const uint64x2_t k128 = KPmull(kX128, kX192);
    const uint64_t init[2] = {0, static_cast<uint64_t>(crc) << 32};
    uint64x2_t x0 = veorq_u64(LoadRev128(p), vld1q_u64(init));
    uint64x2_t x1 = LoadRev128(p + 16);
    uint64x2_t x2 = LoadRev128(p + 32);
    uint64x2_t x3 = LoadRev128(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = FoldPmull(x0, k512, LoadRev128(p));
        x1 = FoldPmull(x1, k512, LoadRev128(p + 16));
        x2 = FoldPmull(x2, k512, LoadRev128(p + 32));
        x3 = FoldPmull(x3, k512, LoadRev128(p + 48));
        p += 64;
        n -= 64;
    }
    uint64x2_t x = FoldPmull(FoldPmull(FoldPmull(x0, k128, x1), k128, x2), k128, x3);
    while (n >= 16) {
        x = FoldPmull(x, k128, LoadRev128(p));
        p += 16;
        n -= 16;
    }
    uint8x16_t v = vreinterpretq_u8_u64(x);
    v = vrev64q_u8(vextq_u8(v, v, 8));
    unsigned char block[16];
    vst1q_u8(block, v);
    return CrcSlice16(p, n, CrcSlice16(block, sizeof(block), 0));
}

#endif  // CRC32_HAVE_ARM

using CrcFn = uint32_t (*)(const unsigned char*, size_t, uint32_t);

// What the processor offers, asked once per process.
struct CpuFeatures {
    bool bPclmul = false;
    bool bVpclmul = false;
    bool bArmCrc32 = false;
    bool bArmPmull = false;
};

CpuFeatures ProbeCpu() {
    CpuFeatures f;
#if defined(CRC32_HAVE_X86)
    f.bPclmul = CpuHasPclmul();
    f.bVpclmul = CpuHasVpclmul();
#endif
#if defined(CRC32_HAVE_ARM)
    unsigned long ulHwcap = getauxval(AT_HWCAP);
    f.bArmCrc32 = (ulHwcap & HWCAP_CRC32) != 0;
    f.bArmPmull = (ulHwcap & HWCAP_PMULL) != 0;
#endif
    return f;
}

[[maybe_unused]] const CpuFeatures& Cpu() {
    static const CpuFeatures kCpu = ProbeCpu();
    return kCpu;
}

CrcFn PathFunction(int iPath) {
    switch (iPath) {
        case CRC32_PATH_BYTEWISE:
            return CrcBytewise;
        case CRC32_PATH_SLICE8:
            return CrcSlice8;
        case CRC32_PATH_SLICE16:
            return CrcSlice16;
#if defined(CRC32_HAVE_X86)
        case CRC32_PATH_PCLMUL:
            return Cpu().bPclmul ? CrcPclmul : nullptr;
        case CRC32_PATH_VPCLMUL:
            return Cpu().bVpclmul ? CrcVpclmul : nullptr;
#endif
#if defined(CRC32_HAVE_ARM)
        case CRC32_PATH_ARM_CRC32:
            return Cpu().bArmCrc32 ? CrcArmCrc32 : nullptr;
        case CRC32_PATH_ARM_PMULL:
            return Cpu().bArmPmull ? CrcArmPmull : nullptr;
#endif
        default:
            return nullptr;
    }
}

// Fastest first.
constexpr int kPreference[] = {CRC32_PATH_VPCLMUL, CRC32_PATH_PCLMUL, CRC32_PATH_ARM_PMULL,
                               CRC32_PATH_ARM_CRC32, CRC32_PATH_SLICE16};

int ChooseAuto() {
    for (int iPath : kPreference) {
        if (PathFunction(iPath) != nullptr) {
            return iPath;
        }
    }
    return CRC32_PATH_SLICE16;
}

std::atomic<int> g_iActivePath{-1};

int ActivePath() {
    int iPath = g_iActivePath.load(std::memory_order_acquire);
    if (iPath < 0) {
        iPath = ChooseAuto();
        int expected = -1;
        if (!g_iActivePath.compare_exchange_strong(expected, iPath, std::memory_order_acq_rel)) {
            iPath = expected;
        }
    }
    return iPath;
}

// The function of the active path, looked up once per path change.
std::atomic<CrcFn> g_pfnActive{nullptr};

}  // namespace

const char* CRC32_PathName(int iPath) {
    static const char* const kNames[CRC32_PATH_COUNT] = {"bytewise", "slice8",    "slice16",  "pclmul",
                                                         "vpclmul",  "arm-crc32", "arm-pmull"};
    if (iPath < 0 || iPath >= CRC32_PATH_COUNT) {
        return "unknown";
    }
    return kNames[iPath];
}

int CRC32_PathAvailable(int iPath) {
    return PathFunction(iPath) != nullptr ? 1 : 0;
}

int CRC32_ActivePath() {
    return ActivePath();
}

int CRC32_ForcePath(int iPath) {
    if (iPath == CRC32_PATH_COUNT) {
        iPath = ChooseAuto();
    }
    CrcFn pfn = PathFunction(iPath);
    if (pfn == nullptr) {
        return -1;
    }
    g_iActivePath.store(iPath, std::memory_order_release);
    g_pfnActive.store(pfn, std::memory_order_release);
    return 0;
}

uint32_t CRC32_Mpeg2(const void* pBuf, size_t ulLen, uint32_t ulCrc) {
    CrcFn pfn = g_pfnActive.load(std::memory_order_acquire);
    if (pfn == nullptr) {
        pfn = PathFunction(ActivePath());
        g_pfnActive.store(pfn, std::memory_order_release);
    }
    return pfn(static_cast<const unsigned char*>(pBuf), ulLen, ulCrc);
}

uint32_t CRC32_Mpeg2Path(int iPath, const void* pBuf, size_t ulLen, uint32_t ulCrc) {
    CrcFn pfn = PathFunction(iPath);
    if (pfn == nullptr) {
        pfn = CrcBytewise;
    }
    return pfn(static_cast<const unsigned char*>(pBuf), ulLen, ulCrc);
}

namespace {

// a * b modulo P, both of degree below 32.
uint32_t MulMod(uint32_t a, uint32_t b) {
    uint32_t r = 0;
    for (int i = 31; i >= 0; i--) {
        r = (r & 0x80000000U) != 0 ? (r << 1) ^ kPoly : (r << 1);
        if (((b >> i) & 1U) != 0) {
            r ^= a;
        }
    }
    return r;
}

}  // namespace

uint32_t CRC32_Mpeg2Zeros(uint32_t ulCrc, uint64_t ullLen) {
    uint32_t ulPow = 1;         // x^(8 * bits of ullLen seen so far)
    uint32_t ulBase = 1U << 8;  // x^8, squared at each bit
    for (uint64_t n = ullLen; n != 0; n >>= 1) {
        if ((n & 1U) != 0) {
            ulPow = MulMod(ulPow, ulBase);
        }
        ulBase = MulMod(ulBase, ulBase);
    }
    return MulMod(ulCrc, ulPow);
}
