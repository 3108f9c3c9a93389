// CRC-32/MPEG-2: the run-time choice among the implementations that this target has and the
// processor runs, and the public calls.
#include "package/crc32_mpeg2.h"

#include <atomic>

#include "package/crc32_paths.h"

namespace {

using CrcFn = uint32_t (*)(const unsigned char*, size_t, uint32_t);

// What the processor offers, asked once per process.
struct CpuFeatures {
    // A flag whose instruction family is not compiled in keeps this default, as ProbeCpu never
    // assigns it.
    bool bPclmul = false;
    bool bVpclmul = false;
    bool bArmCrc32 = false;
    bool bArmPmull = false;
};

CpuFeatures ProbeCpu() {
    CpuFeatures f;
#if defined(CRC32_HAVE_X86)
    f.bPclmul = CRC32_CpuHasPclmul();
    f.bVpclmul = CRC32_CpuHasVpclmul();
#endif
#if defined(CRC32_HAVE_ARM)
    f.bArmCrc32 = CRC32_CpuHasArmCrc32();
    f.bArmPmull = CRC32_CpuHasArmPmull();
#endif
    return f;
}

// The local static is initialised by the first caller, and the language makes concurrent callers
// wait for it. With neither processor family compiled in, nothing calls this function, hence the
// attribute.
[[maybe_unused]] const CpuFeatures& Cpu() {
    static const CpuFeatures kCpu = ProbeCpu();
    return kCpu;
}

// A null result covers both an unknown number and a path that this target or processor lacks. The
// automatic choice, the availability query and the forcing call all rely on that one test.
CrcFn PathFunction(int iPath) {
    switch (iPath) {
        case CRC32_PATH_BYTEWISE:
            return CRC32_Bytewise;
        case CRC32_PATH_SLICE8:
            return CRC32_Slice8;
        case CRC32_PATH_SLICE16:
            return CRC32_Slice16;
#if defined(CRC32_HAVE_X86)
        case CRC32_PATH_PCLMUL:
            return Cpu().bPclmul ? CRC32_Pclmul : nullptr;
        case CRC32_PATH_VPCLMUL:
            return Cpu().bVpclmul ? CRC32_Vpclmul : nullptr;
#endif
#if defined(CRC32_HAVE_ARM)
        case CRC32_PATH_ARM_CRC32:
            return Cpu().bArmCrc32 ? CRC32_ArmCrc32 : nullptr;
        case CRC32_PATH_ARM_PMULL:
            return Cpu().bArmPmull ? CRC32_ArmPmull : nullptr;
#endif
        default:
            return nullptr;
    }
}

// Fastest first.
constexpr int kPreference[] = {CRC32_PATH_VPCLMUL, CRC32_PATH_PCLMUL, CRC32_PATH_ARM_PMULL,
                               CRC32_PATH_ARM_CRC32, CRC32_PATH_SLICE16};

// Paths that are not compiled in reach the default case of PathFunction and are skipped. The list
// ends with slicing by 16, which has a function on every target, so the loop finds a path before
// the last return.
int ChooseAuto() {
    for (int iPath : kPreference) {
        if (PathFunction(iPath) != nullptr) {
            return iPath;
        }
    }
    return CRC32_PATH_SLICE16;
}

// A negative value means that no path has been chosen yet.
std::atomic<int> g_iActivePath{-1};

int ActivePath() {
    int iPath = g_iActivePath.load(std::memory_order_acquire);
    if (iPath < 0) {
        iPath = ChooseAuto();
        int expected = -1;
        // If another thread stored a path first, the exchange fails and writes that path into
        // expected. Adopting it keeps a choice made meanwhile, a forced one included, from being
        // overwritten.
        if (!g_iActivePath.compare_exchange_strong(expected, iPath, std::memory_order_acq_rel)) {
            iPath = expected;
        }
    }
    return iPath;
}

// The function of the active path, looked up once per path change.
std::atomic<CrcFn> g_pfnActive{nullptr};

}  // namespace

// The names are indexed by the enum's values, so a new path needs its name at the same position.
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
    // The count is not a path itself. It is replaced by the automatic choice before the lookup,
    // which would otherwise refuse it.
    if (iPath == CRC32_PATH_COUNT) {
        iPath = ChooseAuto();
    }
    CrcFn pfn = PathFunction(iPath);
    // Returning before either store leaves the current path in force when the requested one cannot
    // run.
    if (pfn == nullptr) {
        return -1;
    }
    g_iActivePath.store(iPath, std::memory_order_release);
    g_pfnActive.store(pfn, std::memory_order_release);
    return 0;
}

uint32_t CRC32_Mpeg2(const void* pBuf, size_t ulLen, uint32_t ulCrc) {
    CrcFn pfn = g_pfnActive.load(std::memory_order_acquire);
    // The pointer is null until the first call or a forced path. Threads that meet here together
    // may each do the lookup, which costs time but needs no lock.
    if (pfn == nullptr) {
        pfn = PathFunction(ActivePath());
        g_pfnActive.store(pfn, std::memory_order_release);
    }
    return pfn(static_cast<const unsigned char*>(pBuf), ulLen, ulCrc);
}

uint32_t CRC32_Mpeg2Path(int iPath, const void* pBuf, size_t ulLen, uint32_t ulCrc) {
    CrcFn pfn = PathFunction(iPath);
    // The byte-wise path computes the same CRC on any processor, so an unavailable path costs
    // speed and does not change the result.
    if (pfn == nullptr) {
        pfn = CRC32_Bytewise;
    }
    return pfn(static_cast<const unsigned char*>(pBuf), ulLen, ulCrc);
}

// One zero byte multiplies the running value by x^8 modulo P, so ullLen of them multiply it by
// x^(8 * ullLen), built by repeated squaring. For 5, binary 101, ulPow becomes x^8 at the first
// bit and x^40 at the third. A length of 0 leaves ulPow at 1 and returns ulCrc unchanged.
uint32_t CRC32_Mpeg2Zeros(uint32_t ulCrc, uint64_t ullLen) {
    uint32_t ulPow = 1;         // x^(8 * bits of ullLen seen so far)
    uint32_t ulBase = 1U << 8;  // x^8, squared at each bit
    for (uint64_t n = ullLen; n != 0; n >>= 1) {
        if ((n & 1U) != 0) {
            ulPow = CRC32_MulMod(ulPow, ulBase);
        }
        ulBase = CRC32_MulMod(ulBase, ulBase);
    }
    return CRC32_MulMod(ulCrc, ulPow);
}
