// Speed of every CRC-32/MPEG-2 path in memory and streamed from a file, against read() alone, and the peak
// memory of the package check and extraction.
//
//   package_bench                        the figures on a 256 MiB package
//   UPDATE_BENCH_BIG=1 package_bench     also the peak memory on a 1 GiB package
//   UPDATE_BENCH_DIR=/some/tmpfs         where the packages are made (default /dev/shm, else /tmp)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/crc32_mpeg2.h"
#include "package/head.h"
#include "package/package.h"
#include "update-pkg/builder.h"

namespace {

// Builds a package in a temporary directory, times the CRC paths over memory and over that file,
// then prints a summary with throughput and peak memory. MakePackage leaves the path and the CRC
// from the package head in globals that the benchmarks and PrintSummary read, so main must fill
// them before it runs any row. Peak memory is taken by starting this same program again with
// --rss-child: PeakRssKiB is the parent's side, RssChild the child's, and a pipe carries the two
// figures back.
constexpr size_t kMemBytes = 256UL << 20;
constexpr uint64_t kFileBytes = 256ULL << 20;
constexpr uint64_t kBigBytes = 1ULL << 30;

std::string g_strDir;
std::string g_strPackage;
uint32_t g_ulPackageCrc = 0;

// Filled on the first call and kept until exit, so the cost falls outside the timed loops and the
// 256 MiB stay resident in this process.
const std::vector<unsigned char>& MemBuffer() {
    static std::vector<unsigned char> vec = [] {
        std::vector<unsigned char> v(kMemBytes);
        // The start value must not be zero: shifts and XORs would then yield zeros for ever.
        uint64_t x = 88172645463325252ULL;
        // Each step stores eight bytes, so kMemBytes has to stay a multiple of 8 or the last
        // memcpy would run past the end.
        for (size_t i = 0; i < v.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memcpy(&v[i], &x, 8);
        }
        return v;
    }();
    return vec;
}

// Builds a package whose one sub-image has ullBytes of pseudo-random data; its path, or "".
std::string MakePackage(const std::string& strName, uint64_t ullBytes, uint32_t* pulCrc) {
    std::string strImage = g_strDir + "/" + strName + ".img";
    std::string strOut = g_strDir + "/" + strName;
    FILE* f = fopen(strImage.c_str(), "wb");
    if (f == nullptr) {
        return "";
    }
    const std::vector<unsigned char>& mem = MemBuffer();
    // An image larger than the buffer repeats it: 1 GiB is written as four passes of 256 MiB.
    for (uint64_t done = 0; done < ullBytes;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(mem.size(), ullBytes - done));
        fwrite(mem.data(), 1, n, f);
        done += n;
    }
    fclose(f);
    PKG_RECIPE_S recipe;
    recipe.strInnerVersion = "I1";
    recipe.strPubVersion = "B0117";
    recipe.vecBoards = {"BENCH"};
    PKG_IMAGE_S image;
    // RssChild unpacks table entry 4, so the two indexes must agree.
    image.ulIndex = 4;
    image.strFile = strImage;
    recipe.vecImages.push_back(image);
    std::string strError;
    std::vector<std::string> warnings;
    int iRet = PKG_Build(recipe, strOut.c_str(), &strError, &warnings);
    unlink(strImage.c_str());
    if (iRet != 0) {
        fprintf(stderr, "cannot build %s: %s\n", strOut.c_str(), strError.c_str());
        return "";
    }
    // The CRC is taken from the finished file's head, and *pulCrc is set only when the whole head
    // could be read.
    char head[UPDATE_PKG_HEAD_SIZE] = {};
    int fd = open(strOut.c_str(), O_RDONLY);
    if (fd < 0 || read(fd, head, sizeof(head)) != static_cast<ssize_t>(sizeof(head))) {
        return "";
    }
    close(fd);
    UPDATE_PKG_HEAD_S stHead;
    UPDATE_ParseHead(head, sizeof(head), &stHead);
    *pulCrc = stHead.ulCrc;
    return strOut;
}

// read() of the whole file through one 256 KiB buffer, nothing else; bytes read.
uint64_t ReadAlone(const std::string& strPath) {
    std::vector<unsigned char> buf(UPDATE_COPY_CHUNK);
    int fd = open(strPath.c_str(), O_RDONLY);
    uint64_t total = 0;
    ssize_t n;
    // Ends at end of file and on a read error alike; a file that cannot be opened gives 0 bytes.
    while ((n = read(fd, buf.data(), buf.size())) > 0) {
        total += static_cast<uint64_t>(n);
        benchmark::DoNotOptimize(buf.data());
    }
    close(fd);
    return total;
}

// The path is passed with each call, so nothing needs to be forced. The buffer is far larger than
// usual CPU caches, which brings memory speed into the figure.
void BM_CrcInMemory(benchmark::State& state, int iPath) {
    const std::vector<unsigned char>& mem = MemBuffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CRC32_Mpeg2Path(iPath, mem.data(), mem.size(), UPDATE_CRC32_MPEG2_INIT));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mem.size()));
}

// The same over one copy buffer that stays in the cache, as in the streamed check.
void BM_CrcInCache(benchmark::State& state, int iPath) {
    const std::vector<unsigned char>& mem = MemBuffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CRC32_Mpeg2Path(iPath, mem.data(), UPDATE_COPY_CHUNK, UPDATE_CRC32_MPEG2_INIT));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * UPDATE_COPY_CHUNK);
}

void BM_ReadAlone(benchmark::State& state) {
    // Adds up what read() delivered instead of assuming the file size.
    uint64_t bytes = 0;
    for (auto _ : state) {
        bytes += ReadAlone(g_strPackage);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_CheckCrcStreamed(benchmark::State& state, int iPath) {
    // UPDATE_CheckCrc takes no path argument, so the choice is made for the whole process.
    CRC32_ForcePath(iPath);
    struct stat st {};
    stat(g_strPackage.c_str(), &st);
    for (auto _ : state) {
        if (UPDATE_CheckCrc(g_ulPackageCrc, g_strPackage.c_str()) != 0) {
            state.SkipWithError("CRC mismatch");
            break;
        }
    }
    // CRC32_PATH_COUNT is not the index of a path. Passing it drops the forced one, after a
    // mismatch too, before the next row or the summary runs.
    CRC32_ForcePath(CRC32_PATH_COUNT);
    // Counts only the bytes from the data offset on, so the head is left out of the rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (st.st_size - UPDATE_PKG_DATA_OFFSET));
}

// Takes a plain function pointer, so only lambdas without captures fit; they reach the package
// through the globals. The best of five runs is kept, which drops runs slowed by a cold page cache
// or other load.
double Seconds(void (*pfn)()) {
    double best = 1e9;
    for (int i = 0; i < 5; i++) {
        auto t0 = std::chrono::steady_clock::now();
        pfn();
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

// Runs one package operation in a fresh copy of this program and returns its peak resident set in KiB (the
// high-water mark of the new process image, so nothing of this process counts).
long PeakRssKiB(const char* pszOp, const std::string& strPackage, uint32_t ulCrc, long* plBefore) {
    std::string strCrc = std::to_string(ulCrc);
    std::string strOut = g_strDir + "/extracted.img";
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe, so its final printf reaches the parent.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // These arguments land in argv[1] to argv[5], which gives the argc of 6 that main tests
        // for and the positions RssChild reads.
        execl("/proc/self/exe", "package_bench", "--rss-child", pszOp, strPackage.c_str(), strCrc.c_str(),
              strOut.c_str(), static_cast<char*>(nullptr));
        // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers
        // inherited from the parent, and the non-zero status makes the parent return -1.
        _exit(127);
    }
    // Without this the parent would hold a write end itself and the loop below would never see end
    // of file.
    close(fds[1]);
    std::string strText;
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waitpid, since a child blocked on a full pipe would never exit.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        strText.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    unlink(strOut.c_str());
    // The last marker is taken because the operation may print text of its own first.
    size_t pos = strText.rfind("before_kib=");
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0 || pos == std::string::npos) {
        return -1;
    }
    long lBefore = -1, lPeak = -1;
    if (sscanf(strText.c_str() + pos, "before_kib=%ld rss_kib=%ld", &lBefore, &lPeak) != 2) {
        return -1;
    }
    *plBefore = lBefore;
    return lPeak;
}

// A "Vm...:" figure of /proc/self/status in KiB.
long StatusKiB(const char* pszKey) {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    // Stays -1 when the file cannot be opened or has no line with this key.
    long kib = -1;
    size_t len = strlen(pszKey);
    while (f != nullptr && fgets(line, sizeof(line), f) != nullptr) {
        if (strncmp(line, pszKey, len) == 0) {
            // atol skips the blanks after the key and stops at the unit: "VmRSS:   3412 kB" gives
            // 3412.
            kib = atol(line + len);
        }
    }
    if (f != nullptr) {
        fclose(f);
    }
    return kib;
}

// The child of PeakRssKiB: one operation, then its high-water mark; exit status 0 when it succeeded.
int RssChild(char** argv) {
    const char* pszOp = argv[2];
    const char* pszPackage = argv[3];
    uint32_t ulCrc = static_cast<uint32_t>(strtoul(argv[4], nullptr, 10));
    // Taken before the operation, so the summary can show how much of the peak was there already.
    long lBefore = StatusKiB("VmRSS:");
    int iRet = -1;
    if (strcmp(pszOp, "check") == 0) {
        iRet = UPDATE_CheckCrc(ulCrc, pszPackage);
    } else {
        // The table is heap memory that the caller frees; a null table leaves iRet at -1 and the
        // child exits with 1.
        UPDATE_FILE_STRUCT_S* table = UPDATE_GetFileStruct(pszPackage);
        if (table != nullptr) {
            iRet = UPDATE_UnpackFile(pszPackage, table[4].FileOffset, table[4].FileLength, argv[5]);
            free(table);
        }
    }
    printf("\nbefore_kib=%ld rss_kib=%ld\n", lBefore, StatusKiB("VmHWM:"));
    return iRet == 0 ? 0 : 1;
}

void PrintSummary() {
    // Decimal gigabytes: 268435456 bytes in 0.1 s print as 2.68 GB/s. Both rates use the image
    // size and ignore the head, so their ratio is unaffected.
    double read = static_cast<double>(kFileBytes) / Seconds([] { ReadAlone(g_strPackage); }) / 1e9;
    double check = static_cast<double>(kFileBytes) /
                   Seconds([] { UPDATE_CheckCrc(g_ulPackageCrc, g_strPackage.c_str()); }) / 1e9;
    printf("\nstreamed from %s, one %u-byte read() buffer, %llu MiB:\n", g_strDir.c_str(), UPDATE_COPY_CHUNK,
           static_cast<unsigned long long>(kFileBytes >> 20));
    printf("  read() alone                 %6.2f GB/s\n", read);
    // The padding fills the path name up to ten columns, so a six-letter name gets four blanks and
    // the figures line up.
    printf("  UPDATE_CheckCrc (%s)%*s %6.2f GB/s\n", CRC32_PathName(CRC32_ActivePath()),
           static_cast<int>(10 - strlen(CRC32_PathName(CRC32_ActivePath()))), "", check);
    printf("  check / read() alone         %6.2f   (goal 0.80 or more)\n", check / read);

    std::vector<std::pair<std::string, uint64_t>> sizes = {{"256 MiB", kFileBytes}};
    const char* pszBig = getenv("UPDATE_BENCH_BIG");
    // Any value but "0" turns the big package on; the hint at the end appears only when the
    // variable is unset.
    if (pszBig != nullptr && strcmp(pszBig, "0") != 0) {
        sizes.push_back({"1 GiB", kBigBytes});
    }
    for (const auto& size : sizes) {
        uint32_t ulCrc = g_ulPackageCrc;
        std::string strPackage = g_strPackage;
        // The 256 MiB package from main is reused; only the other size is built here and deleted
        // again below.
        if (size.second != kFileBytes) {
            strPackage = MakePackage("big.bin", size.second, &ulCrc);
            if (strPackage.empty()) {
                printf("  cannot make the %s package in %s\n", size.first.c_str(), g_strDir.c_str());
                continue;
            }
        }
        printf("peak resident set, %s package:\n", size.first.c_str());
        for (const char* pszOp : {"check", "unpack"}) {
            long lBefore = -1;
            long lPeak = PeakRssKiB(pszOp, strPackage, ulCrc, &lBefore);
            printf("  %-18s %6ld KiB peak, %ld KiB of it before the call (goal under 4096)\n",
                   strcmp(pszOp, "check") == 0 ? "UPDATE_CheckCrc" : "UPDATE_UnpackFile", lPeak, lBefore);
        }
        if (strPackage != g_strPackage) {
            unlink(strPackage.c_str());
        }
    }
    if (pszBig == nullptr) {
        printf("  (set UPDATE_BENCH_BIG=1 for the 1 GiB package)\n");
    }
}

std::string ChooseDir() {
    const char* pszDir = getenv("UPDATE_BENCH_DIR");
    std::vector<std::string> candidates;
    if (pszDir != nullptr) {
        candidates.push_back(pszDir);
    }
    candidates.push_back("/dev/shm");
    candidates.push_back("/tmp");
    // Creating the directory is itself the test: a candidate that is missing or not writable fails
    // in mkdtemp and the next is tried.
    for (const std::string& strBase : candidates) {
        std::string strTemplate = strBase + "/package_bench_XXXXXX";
        std::vector<char> vec(strTemplate.begin(), strTemplate.end());
        vec.push_back('\0');
        if (mkdtemp(vec.data()) != nullptr) {
            return vec.data();
        }
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before everything else: the child may not build packages or fill MemBuffer, as
    // that would count in its peak.
    if (argc >= 6 && strcmp(argv[1], "--rss-child") == 0) {
        return RssChild(argv);
    }
    benchmark::Initialize(&argc, argv);
    g_strDir = ChooseDir();
    if (g_strDir.empty()) {
        fprintf(stderr, "no directory for the benchmark packages\n");
        return 1;
    }
    g_strPackage = MakePackage("Program.bin", kFileBytes, &g_ulPackageCrc);
    if (g_strPackage.empty()) {
        return 1;
    }
    // Paths this machine lacks get no row. The index is handed on as the benchmark's extra
    // argument.
    for (int iPath = 0; iPath < CRC32_PATH_COUNT; iPath++) {
        if (CRC32_PathAvailable(iPath) == 0) {
            continue;
        }
        benchmark::RegisterBenchmark((std::string("crc_in_memory_256MiB/") + CRC32_PathName(iPath)).c_str(),
                                     BM_CrcInMemory, iPath)
            ->Unit(benchmark::kMillisecond);
    }
    for (int iPath = 0; iPath < CRC32_PATH_COUNT; iPath++) {
        if (CRC32_PathAvailable(iPath) == 0) {
            continue;
        }
        benchmark::RegisterBenchmark((std::string("crc_in_cache_256KiB/") + CRC32_PathName(iPath)).c_str(),
                                     BM_CrcInCache, iPath)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("read_alone_256KiB_buffer", BM_ReadAlone)->Unit(benchmark::kMillisecond);
    for (int iPath = 0; iPath < CRC32_PATH_COUNT; iPath++) {
        if (CRC32_PathAvailable(iPath) == 0) {
            continue;
        }
        benchmark::RegisterBenchmark((std::string("check_crc_streamed/") + CRC32_PathName(iPath)).c_str(),
                                     BM_CheckCrcStreamed, iPath)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    // rmdir removes only an empty directory, so the package goes first.
    unlink(g_strPackage.c_str());
    rmdir(g_strDir.c_str());
    return 0;
}
