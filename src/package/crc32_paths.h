// The implementations behind CRC32_Mpeg2, one file per instruction family, and what they share. Each
// family's file compiles to nothing on a target that cannot run it; crc32_mpeg2.cpp chooses among them.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#define CRC32_HAVE_X86 1
#endif
#if defined(__aarch64__)
#define CRC32_HAVE_ARM 1
#endif

constexpr uint32_t kCrc32Poly = 0x04C11DB7U;

// x^n mod P as a polynomial of degree below 32 (bit i is the coefficient of x^i).
constexpr uint32_t Crc32XPowMod(uint32_t n) {
    uint32_t r = 1;
    for (uint32_t i = 0; i < n; i++) {
        r = (r & 0x80000000U) != 0 ? (r << 1) ^ kCrc32Poly : (r << 1);
    }
    return r;
}

// The folding paths keep the message as a polynomial in 128-bit blocks, highest coefficient first, and
// replace a block B that lies d bits before the end by Bhigh * (x^(d+64) mod P) + Blow * (x^d mod P), which
// is equal modulo P. What is left at the end (16 bytes and the tail) is finished by slicing with a start
// value of 0: the CRC of those bytes is the CRC of the whole message.
constexpr size_t kCrc32FoldMin = 256;
constexpr uint64_t kCrc32X128 = Crc32XPowMod(128), kCrc32X192 = Crc32XPowMod(192);
constexpr uint64_t kCrc32X512 = Crc32XPowMod(512), kCrc32X576 = Crc32XPowMod(576);
constexpr uint64_t kCrc32X1024 = Crc32XPowMod(1024), kCrc32X1088 = Crc32XPowMod(1088);

// Table paths (crc32_slice.cpp), on every target. The folding paths finish their last block with
// CRC32_Slice16.
uint32_t CRC32_Bytewise(const unsigned char* p, size_t n, uint32_t crc);
uint32_t CRC32_Slice8(const unsigned char* p, size_t n, uint32_t crc);
uint32_t CRC32_Slice16(const unsigned char* p, size_t n, uint32_t crc);
// a * b modulo P, both of degree below 32.
uint32_t CRC32_MulMod(uint32_t a, uint32_t b);

#if defined(CRC32_HAVE_X86)
// x86-64 carry-less multiply folding (crc32_x86.cpp); each runs only where its probe says yes.
uint32_t CRC32_Pclmul(const unsigned char* p, size_t n, uint32_t crc);
uint32_t CRC32_Vpclmul(const unsigned char* p, size_t n, uint32_t crc);
bool CRC32_CpuHasPclmul();
bool CRC32_CpuHasVpclmul();
#endif

#if defined(CRC32_HAVE_ARM)
// AArch64 CRC32 instructions and polynomial multiply folding (crc32_arm.cpp); likewise.
uint32_t CRC32_ArmCrc32(const unsigned char* p, size_t n, uint32_t crc);
uint32_t CRC32_ArmPmull(const unsigned char* p, size_t n, uint32_t crc);
bool CRC32_CpuHasArmCrc32();
bool CRC32_CpuHasArmPmull();
#endif
