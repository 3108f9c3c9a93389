// CRC-32/MPEG-2 (polynomial 0x04C11DB7, not reflected, no final exclusive-or) with one portable and
// several processor-specific implementations; the fastest available one is chosen once at run time.
#pragma once

#include <cstddef>
#include <cstdint>

// The implementations. Only the ones compiled for this target and supported by the processor can run.
enum CRC32_PATH_E : int {
    CRC32_PATH_BYTEWISE = 0,  // one 256-entry table, one byte per step (the definition)
    CRC32_PATH_SLICE8,        // eight tables, eight bytes per step
    CRC32_PATH_SLICE16,       // sixteen tables, sixteen bytes per step
    CRC32_PATH_PCLMUL,        // x86-64: 128-bit carry-less multiply folding
    CRC32_PATH_VPCLMUL,       // x86-64: the same folding on 256-bit registers (VPCLMULQDQ with AVX2)
    CRC32_PATH_ARM_CRC32,     // AArch64: the CRC32 instructions on bit-reversed words
    CRC32_PATH_ARM_PMULL,     // AArch64: 128-bit polynomial multiply folding
    CRC32_PATH_COUNT,
};

// Short name of a path ("bytewise", "slice16", "pclmul", ...), or "unknown".
const char* CRC32_PathName(int iPath);

// 1 when the path is compiled in and the processor has what it needs, else 0.
int CRC32_PathAvailable(int iPath);

// The path that CRC32_Mpeg2 uses now.
int CRC32_ActivePath();

// Makes CRC32_Mpeg2 use iPath from now on (for tests and measurements); -1 when the path is not available.
// CRC32_PATH_COUNT restores the automatic choice.
int CRC32_ForcePath(int iPath);

// Advances the running crc over ulLen bytes with the active path.
uint32_t CRC32_Mpeg2(const void* pBuf, size_t ulLen, uint32_t ulCrc);

// Advances the running crc with one given path, which must be available.
uint32_t CRC32_Mpeg2Path(int iPath, const void* pBuf, size_t ulLen, uint32_t ulCrc);

// The running crc advanced over ullLen zero bytes (in logarithmic time). With it the CRC of a message A B
// is CRC32_Mpeg2Zeros(crc of A, length of B) ^ (crc of B started from 0).
uint32_t CRC32_Mpeg2Zeros(uint32_t ulCrc, uint64_t ullLen);
