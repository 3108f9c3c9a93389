// The flashcp applet: copies a byte range of a file into an MTD device, erasing and verifying.
#include "applets/flashcp.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "applets/applet_io.h"
#include "flash/mtd.h"

// Copies a range of a file to an offset in an MTD device in three phases: erase the blocks, write
// the data, then read both sides again and compare. Options and both sizes are checked before the
// first erase, so a bad request leaves the flash untouched. The write and verify passes share one
// loop and the same descriptors, so each pass seeks back to its start first. Failures end the
// process with status 1, and progress is printed only while this flag is nonzero.
int g_bFlashcpVerbose = 1;

namespace {

// Indexed by the phase number, so the order must match the FLASHCP_PHASE constants.
const char* const s_apszPhaseLabel[] = {"Erasing block", "Writing kb", "Verifying kb"};

[[noreturn]] void Usage(const char* pszName) {
    fprintf(stderr, "Usage: %s [-v] -g file_offset -l file_length -o flash_offset\n", pszName);
    exit(1);
}

// An option value: decimal, 0x hexadecimal or 0 octal, within 32 bits.
uint32_t NumberOrDie(const char* pszText) {
    const char* p = pszText;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    char* pszEnd = nullptr;
    // strtoull reports overflow only through errno, so an old value must not be mistaken for one.
    errno = 0;
    unsigned long long ullValue = strtoull(p, &pszEnd, 0);
    // strtoull would accept a sign and negate the value, so signs are refused here. An empty text
    // and trailing characters fail too: 0x20000 passes, 128k does not.
    if (*p == '\0' || *p == '-' || *p == '+' || *pszEnd != '\0' || errno != 0 || ullValue > UINT32_MAX) {
        fprintf(stderr, "update: invalid number '%s'\n", pszText);
        exit(1);
    }
    return static_cast<uint32_t>(ullValue);
}

// The buffers come from malloc, so unique_ptr must release them with free instead of delete.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

}  // namespace

void APPLET_ShowProgress(int iPhase, unsigned long ulCurrent, unsigned long ulTotal) {
    if (!g_bFlashcpVerbose) {
        return;
    }
    uint32_t u32Current = static_cast<uint32_t>(ulCurrent);
    uint32_t u32Total = static_cast<uint32_t>(ulTotal);
    // A total of 0 occurs when less than 1 KiB is copied; the division is then left out. At 8 of
    // 20 KiB the result is 800 / 20 = 40%.
    uint32_t u32Percent = u32Total == 0 ? u32Current * 100u : u32Current * 100u / u32Total;
    const char* pszLabel = (iPhase >= 0 && iPhase <= 2) ? s_apszPhaseLabel[iPhase] : "";
    printf("\r%s: %lu/%lu (%u%%) ", pszLabel, ulCurrent, ulTotal, u32Percent);
    fflush(nullptr);
}

void APPLET_ProgressNewline() {
    if (g_bFlashcpVerbose) {
        printf("\n");
    }
}

int flashcp_main(int argc, char** argv) {
    Buffer pFileBuf(static_cast<unsigned char*>(APPLET_AllocOrDie(FLASHCP_READ_AHEAD)));
    Buffer pDevBuf(static_cast<unsigned char*>(APPLET_AllocOrDie(FLASHCP_READ_AHEAD)));

    uint32_t u32FileOffset = 0;
    uint32_t u32Length = 0;
    uint32_t u32FlashOffset = 0;
    const char* pszName = argc > 0 ? argv[0] : "flashcp";
    optind = 0;  // full re-initialisation of the option scanner
    int iOpt;
    // "-v", which the usage line names, asks for the progress that is always shown.
    while ((iOpt = getopt(argc, argv, ":hvg:l:o:")) != -1) {
        switch (iOpt) {
            case 'v':
                break;
            case 'g':
                u32FileOffset = NumberOrDie(optarg);
                break;
            case 'l':
                u32Length = NumberOrDie(optarg);
                break;
            case 'o':
                u32FlashOffset = NumberOrDie(optarg);
                break;
            default:
                Usage(pszName);
        }
    }
    if (argc - optind < 2) {
        Usage(pszName);
    }
    const char* pszFile = argv[optind];
    const char* pszDevice = argv[optind + 1];

    APPLET_FD fdFile(APPLET_OpenOrDie(pszFile, O_RDONLY));
    struct stat stFile;
    if (fstat(fdFile.Get(), &stFile) != 0) {
        fprintf(stderr, "update: can't stat '%s' (error %s)\n", pszFile, strerror(errno));
        exit(1);
    }
    APPLET_FD fdDev(APPLET_OpenOrDie(pszDevice, O_RDWR | O_SYNC));
    mtd_info_user stInfo;
    memset(&stInfo, 0, sizeof stInfo);
    if (MTD_GetInfo(fdDev.Get(), &stInfo) < 0 || stInfo.erasesize == 0) {
        fprintf(stderr, "update: %s is not a MTD flash device\n", pszDevice);
        exit(1);
    }
    if (u32Length == 0) {
        u32Length = static_cast<uint32_t>(stFile.st_size);
    }
    // Nothing is erased unless the whole range can be written: it must lie in the file and in the device.
    if (S_ISREG(stFile.st_mode) &&
        uint64_t{u32FileOffset} + u32Length > static_cast<uint64_t>(stFile.st_size)) {
        fprintf(stderr, "update: '%s' has no %lu bytes at offset %lu\n", pszFile,
                static_cast<unsigned long>(u32Length), static_cast<unsigned long>(u32FileOffset));
        exit(1);
    }
    if (uint64_t{u32FlashOffset} + u32Length > stInfo.size) {
        fprintf(stderr, "update: %lu bytes at 0x%lx do not fit %s\n", static_cast<unsigned long>(u32Length),
                static_cast<unsigned long>(u32FlashOffset), pszDevice);
        exit(1);
    }

    // Erase every block the range will cover, starting at the flash offset.
    uint64_t ullBlocks = (uint64_t{stInfo.erasesize} + u32Length - 1) / stInfo.erasesize;
    erase_info_user stErase;
    stErase.start = u32FlashOffset;
    stErase.length = stInfo.erasesize;
    for (uint64_t i = 1; i <= ullBlocks; ++i) {
        APPLET_ShowProgress(FLASHCP_PHASE_ERASE, static_cast<unsigned long>(i),
                            static_cast<unsigned long>(ullBlocks));
        errno = 0;
        if (MTD_Erase(fdDev.Get(), &stErase) < 0) {
            fprintf(stderr, "update: erase error at 0x%llx on %s (error %s)\n",
                    static_cast<unsigned long long>(stErase.start), pszDevice, strerror(errno));
            exit(1);
        }
        stErase.start += stInfo.erasesize;
    }
    APPLET_ProgressNewline();

    // The copy goes chunk by chunk; the file, and the device while verifying, are read ahead.
    APPLET_ReadAhead stFileIn(fdFile.Get(), pFileBuf.get(), FLASHCP_READ_AHEAD, FLASHCP_BUF_SIZE);
    APPLET_ReadAhead stDevIn(fdDev.Get(), pDevBuf.get(), FLASHCP_READ_AHEAD, FLASHCP_BUF_SIZE);
    for (int iPass = FLASHCP_PHASE_WRITE; iPass <= FLASHCP_PHASE_VERIFY; ++iPass) {
        stFileIn.Seek(static_cast<off_t>(u32FileOffset));
        if (iPass == FLASHCP_PHASE_WRITE) {
            APPLET_SeekOrDie(fdDev.Get(), static_cast<off_t>(u32FlashOffset), SEEK_SET);
        } else {
            stDevIn.Seek(static_cast<off_t>(u32FlashOffset));
        }
        uint32_t u32Done = 0;
        size_t ulChunk = FLASHCP_BUF_SIZE;
        while (u32Length - u32Done != 0) {
            uint32_t u32Rest = u32Length - u32Done;
            if (u32Rest < ulChunk) {
                ulChunk = u32Rest;
            }
            APPLET_ShowProgress(iPass, u32Done / 1024, u32Length / 1024);
            const unsigned char* pFileChunk = stFileIn.Next(ulChunk, u32Rest);
            if (iPass == FLASHCP_PHASE_WRITE) {
                errno = 0;
                ssize_t lWritten = APPLET_WriteFull(fdDev.Get(), pFileChunk, ulChunk);
                if (lWritten < static_cast<ssize_t>(ulChunk)) {
                    fprintf(stderr, "update: write error at 0x%lx on %s, write returned %d (error %s)\n",
                            static_cast<unsigned long>(u32Done), pszDevice, static_cast<int>(lWritten),
                            strerror(errno));
                    exit(1);
                }
            } else {
                const unsigned char* pDevChunk = stDevIn.Next(ulChunk, u32Rest);
                if (memcmp(pFileChunk, pDevChunk, ulChunk) != 0) {
                    fprintf(stderr, "update: verification mismatch at 0x%lx\n",
                            static_cast<unsigned long>(u32Done));
                    exit(1);
                }
            }
            u32Done += static_cast<uint32_t>(ulChunk);
        }
        APPLET_ProgressNewline();
    }
    return 0;
}
