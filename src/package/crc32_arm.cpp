// CRC-32/MPEG-2 on AArch64: the CRC32 instructions and 128-bit polynomial multiply folding (PMULL),
// with their processor probes.
#include "package/crc32_paths.h"

#if defined(CRC32_HAVE_ARM)

#include <arm_acle.h>
#include <arm_neon.h>
#include <sys/auxv.h>

#include <cstring>

#ifndef HWCAP_PMULL
#define HWCAP_PMULL (1 << 4)
#endif
#ifndef HWCAP_CRC32
#define HWCAP_CRC32 (1 << 7)
#endif

namespace {

#if defined(__clang__)
// Clang names target features plainly where the other branch writes them with a plus sign.
// Enabling them per function keeps the rest of the file at the baseline instruction set, so the
// new instructions are reached only through functions that the probes below guard.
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

}  // namespace

// The CRC32 instructions compute the reflected CRC of the same polynomial. Reversing the bits of every byte
// and of the running value turns the one into the other: the instruction sees the message bits in the order
// in which the definition takes them.
CRC32_TARGET_ARM_CRC uint32_t CRC32_ArmCrc32(const unsigned char* p, size_t n, uint32_t crc) {
    uint32_t r = Rbit32(crc);
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, p, sizeof(w));
        // The byte swap followed by the 64-bit reversal leaves the bytes in message order and
        // reverses the bits inside each one. A word whose first byte is 0x01 and the rest 0
        // becomes 0x0100000000000000, then 0x80, which the instruction takes first.
        r = __crc32d(r, Rbit64(__builtin_bswap64(w)));
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        // The 32-bit reversal leaves the mirrored byte in the top eight bits, so 0x01 gives
        // 0x80000000 and the shift brings it down to 0x80.
        r = __crc32b(r, static_cast<uint8_t>(Rbit32(*p) >> 24));
        p++;
        n--;
    }
    return Rbit32(r);
}

namespace {

// Reversing the bytes in each 64-bit half and then swapping the halves makes p[0] the most
// significant byte, so lane 1 holds the higher coefficients.
CRC32_TARGET_ARM_PMULL inline uint64x2_t LoadRev128(const unsigned char* p) {
    uint8x16_t v = vrev64q_u8(vld1q_u8(p));
    return vreinterpretq_u64_u8(vextq_u8(v, v, 8));
}

CRC32_TARGET_ARM_PMULL inline uint64x2_t FoldPmull(uint64x2_t x, uint64x2_t k, uint64x2_t d) {
    poly64x2_t px = vreinterpretq_p64_u64(x);
    poly64x2_t pk = vreinterpretq_p64_u64(k);
    // Lane 0 of k is x^d and lane 1 is x^(d+64), so low meets low and high meets high. The
    // constants have degree below 32, so each product fits in 128 bits and needs no reduction
    // here.
    poly128_t lo = vmull_p64(vgetq_lane_p64(px, 0), vgetq_lane_p64(pk, 0));
    poly128_t hi = vmull_high_p64(px, pk);
    return veorq_u64(veorq_u64(vreinterpretq_u64_p128(lo), vreinterpretq_u64_p128(hi)), d);
}

CRC32_TARGET_ARM_PMULL inline uint64x2_t KPmull(uint64_t kd, uint64_t kd64) {
    const uint64_t k[2] = {kd, kd64};
    return vld1q_u64(k);
}

}  // namespace

CRC32_TARGET_ARM_PMULL uint32_t CRC32_ArmPmull(const unsigned char* p, size_t n, uint32_t crc) {
    if (n < kCrc32FoldMin) {
        return CRC32_Slice16(p, n, crc);
    }
    const uint64x2_t k512 = KPmull(kCrc32X512, kCrc32X576);
    const uint64x2_t k128 = KPmull(kCrc32X128, kCrc32X192);
    // The running value goes into the top 32 bits of the first block, over the first four message
    // bytes, just where the table paths exclusive-or it.
    const uint64_t init[2] = {0, static_cast<uint64_t>(crc) << 32};
    uint64x2_t x0 = veorq_u64(LoadRev128(p), vld1q_u64(init));
    uint64x2_t x1 = LoadRev128(p + 16);
    uint64x2_t x2 = LoadRev128(p + 32);
    uint64x2_t x3 = LoadRev128(p + 48);
    p += 64;
    n -= 64;
    // Each accumulator moves 64 bytes, or 512 bits, per round. With n = 300, 236 bytes remain
    // after the first loads, three rounds leave 44, and the 16-byte loop leaves a tail of 12.
    while (n >= 64) {
        x0 = FoldPmull(x0, k512, LoadRev128(p));
        x1 = FoldPmull(x1, k512, LoadRev128(p + 16));
        x2 = FoldPmull(x2, k512, LoadRev128(p + 32));
        x3 = FoldPmull(x3, k512, LoadRev128(p + 48));
        p += 64;
        n -= 64;
    }
    // The accumulators hold adjacent blocks, so each fold carries the earlier one 16 bytes forward
    // onto the next. Swapping them would change the message order.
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
    // The block starts from 0 because crc was already mixed into x0; its result then runs on over
    // the tail of fewer than 16 bytes.
    return CRC32_Slice16(p, n, CRC32_Slice16(block, sizeof(block), 0));
}

bool CRC32_CpuHasArmCrc32() {
    return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
}

bool CRC32_CpuHasArmPmull() {
    return (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
}

#endif  // CRC32_HAVE_ARM
