// The flash_eraseall applet: erases a whole MTD device block by block, skipping bad blocks.
#include "applets/flash_eraseall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "applets/applet_io.h"
#include "flash/mtd.h"

// Erases an MTD character device from offset 0 to its end, one erase block per step, redrawing a
// progress line before each erase. Each block is first tested for being bad, until the driver
// reports that it has no such test; NAND cannot go on without it, other flash types can. A NAND
// block whose erase fails with EIO is marked bad and passed over, while other erase failures end
// the process.
void APPLET_ShowEraseProgress(uint32_t u32EraseSize, uint32_t u32Start, uint32_t u32Size) {
    // An empty device counts as complete.
    unsigned uPercent = u32Size == 0 ? 100u : static_cast<unsigned>(uint64_t{u32Start} * 100u / u32Size);
    // The carriage return redraws the same line. For block size 131072, start 0x40000 and device
    // size 0x100000 it shows 128 Kibyte @ 40000 and 25%.
    printf("\rErasing %u Kibyte @ %x - %2u%% complete.", u32EraseSize / 1024, u32Start, uPercent);
    fflush(nullptr);
}

int flash_eraseall_main(int argc, char** argv) {
    if (argc < 2 || argv[1] == nullptr) {
        fprintf(stderr, "Usage: %s device\n", argc > 0 ? argv[0] : "flash_eraseall");
        exit(1);
    }
    const char* pszDevice = argv[1];
    APPLET_FD fdDev(APPLET_OpenOrDie(pszDevice, O_RDWR));
    struct stat stDev;
    if (fstat(fdDev.Get(), &stDev) != 0 || !S_ISCHR(stDev.st_mode)) {
        fprintf(stderr, "update: %s: not a char device\n", pszDevice);
        exit(1);
    }
    mtd_info_user stInfo;
    memset(&stInfo, 0, sizeof stInfo);
    APPLET_IoctlOrDie(fdDev.Get(), MEMGETINFO, &stInfo);
    // The loop below advances by this size, so with 0 it would never move on.
    if (stInfo.erasesize == 0) {
        fprintf(stderr, "update: %s: erase size is 0\n", pszDevice);
        exit(1);
    }
    const bool bNand = stInfo.type == MTD_NANDFLASH;
    bool bBadBlockTest = true;
    erase_info_user stErase;
    stErase.length = stInfo.erasesize;

    // 64-bit position, so that the last step cannot wrap around a device that ends at 4 GiB.
    uint64_t ullStart = 0;
    for (; ullStart < stInfo.size; ullStart += stInfo.erasesize) {
        uint32_t u32Start = static_cast<uint32_t>(ullStart);
        // Stays true until the driver answers EOPNOTSUPP, after which the remaining blocks are
        // erased without asking again.
        if (bBadBlockTest) {
            int iBad = MTD_GetBadBlock(fdDev.Get(), static_cast<int64_t>(ullStart));
            if (iBad > 0) {
                printf("update: \nSkipping bad block at 0x%08x\n", u32Start);
                fflush(stdout);
                continue;
            }
            if (iBad < 0) {
                if (errno != EOPNOTSUPP) {
                    fprintf(stderr, "update: MEMGETBADBLOCK error (error %s)\n", strerror(errno));
                    exit(1);
                }
                bBadBlockTest = false;
                // On NAND an unknown block state is fatal, because a bad block could then be
                // erased without notice.
                if (bNand) {
                    fprintf(stderr, "update: bad block check not available\n");
                    exit(1);
                }
            }
        }
        APPLET_ShowEraseProgress(stInfo.erasesize, u32Start, stInfo.size);
        stErase.start = u32Start;
        if (MTD_Erase(fdDev.Get(), &stErase) == 0) {
            continue;
        }
        // Kept at once, because later library calls may change errno before it is tested and
        // printed.
        int iErrno = errno;
        if (!bNand || iErrno != EIO) {
            fprintf(stderr, "update: ioctl %#x failed (error %s)\n", static_cast<unsigned>(MEMERASE),
                    strerror(iErrno));
            exit(1);
        }
        // A NAND block that no longer erases has gone bad: marked so, the writers skip it like any
        // other bad block, and the erase goes on.
        if (MTD_SetBadBlock(fdDev.Get(), static_cast<int64_t>(ullStart)) != 0) {
            fprintf(stderr, "update: MEMSETBADBLOCK error (error %s)\n", strerror(errno));
            exit(1);
        }
        printf("update: \nMarked bad block at 0x%08x (erase failed)\n", u32Start);
        fflush(stdout);
    }
    // The loop position is now at or past the device size, so this last line shows completion even
    // when the final blocks were skipped. For 0x100000 bytes in blocks of 0x20000 it stands at
    // 0x100000, which gives 100%.
    APPLET_ShowEraseProgress(stInfo.erasesize, static_cast<uint32_t>(ullStart), stInfo.size);
    printf("\n");
    return 0;
}
