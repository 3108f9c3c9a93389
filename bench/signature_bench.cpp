// Cost of the signed check against the CRC check alone and against "openssl dgst -sha256" of the same
// file, on a signed 64 MiB package laid out as on the board's layout 7: kernel (table index 3, 4 MiB),
// program (4, 54 MiB), web plug-in (5, 4 MiB) and the package's updater (8, 2 MiB). The signed check
// computes the CRC and the SHA-256 of the sub-images a run reads in one read of the package, then verifies
// the signature; each row names the run whose sub-images it hashes. Then "update-pkg sign" and
// "update-pkg verify --key" of a 256 MiB package (a 4 MiB kernel and a 252 MiB updater) against
// "openssl dgst -sha256" of it. The ratios and their goals are printed side by side at the end.
//
//   signature_bench                  the figures
//   UPDATE_BENCH_DIR=/some/tmpfs     where the packages are made (default /dev/shm, else /tmp)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "flash/layout.h"
#include "package/head.h"
#include "package/package.h"
#include "package/sign/signature.h"
#include "update-pkg/builder.h"
#include "update-pkg/signer.h"

namespace {

struct IMAGE_S {
    uint32_t ulIndex;
    uint64_t ullBytes;
};
constexpr IMAGE_S kImages[] = {{3, 4ULL << 20}, {4, 54ULL << 20}, {5, 4ULL << 20}, {8, 2ULL << 20}};
// One sub-image far larger than the rest: its hash alone sets the pace, as no partition holds 256 MiB.
constexpr IMAGE_S kBigImages[] = {{3, 4ULL << 20}, {8, 252ULL << 20}};
constexpr uint64_t kPackageBytes = 64ULL << 20;
constexpr uint64_t kBigPackageBytes = 256ULL << 20;

std::string g_strDir;
std::string g_strPackage;
std::string g_strBigPackage;
uint32_t g_ulCrc = 0;
std::vector<PKG_PUBKEY_S> g_vecKeys;
UPDATE_FILE_STRUCT_S g_astTable[UPDATE_PKG_TABLE_MIN_ENTRIES];
FLASH_LAYOUT_S g_stLayout;

// The seed must not be zero, or every word written would be zero.
bool WriteImage(const std::string& strPath, uint64_t ullBytes, uint64_t ullSeed) {
    FILE* f = fopen(strPath.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // 131072 words of 8 bytes make a 1 MiB block. Only whole blocks are written, so a size that is
    // not a multiple of 1 MiB would be rounded up.
    std::vector<uint64_t> vec(1 << 17);
    uint64_t x = ullSeed;
    for (uint64_t done = 0; done < ullBytes; done += vec.size() * 8) {
        for (uint64_t& v : vec) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        fwrite(vec.data(), 8, vec.size(), f);
    }
    // fclose flushes the last buffered data, so a full disk can show up only here.
    return fclose(f) == 0;
}

// Makes the signed package strPackage of the images astImages (their files removed again).
template <size_t N>
bool MakeSigned(const std::string& strPackage, const IMAGE_S (&astImages)[N], const char* pszBoard,
                std::string* pstrError) {
    PKG_RECIPE_S stRecipe;
    stRecipe.strInnerVersion = "I1";
    stRecipe.strPubVersion = "B0117";
    stRecipe.vecBoards = {pszBoard};
    bool bOk = true;
    for (const IMAGE_S& stImage : astImages) {
        PKG_IMAGE_S stPart;
        stPart.ulIndex = stImage.ulIndex;
        stPart.strFile = g_strDir + "/image" + std::to_string(stImage.ulIndex);
        stRecipe.vecImages.push_back(stPart);
        if (!WriteImage(stPart.strFile, stImage.ullBytes, 88172645463325252ULL + stImage.ulIndex)) {
            *pstrError = "cannot write " + stPart.strFile;
            bOk = false;
            break;
        }
    }
    std::vector<std::string> vecWarnings;
    bOk = bOk && PKG_Build(stRecipe, strPackage.c_str(), pstrError, &vecWarnings) == 0 &&
          PKG_SignPackage(strPackage.c_str(), (g_strDir + "/bench.key").c_str(), pstrError) == 0;
    for (const PKG_IMAGE_S& stPart : stRecipe.vecImages) {
        unlink(stPart.strFile.c_str());
    }
    return bOk;
}

bool Setup() {
    const char* pszDir = getenv("UPDATE_BENCH_DIR");
    std::string strBase = pszDir != nullptr ? pszDir : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    std::vector<char> vecTemplate(strBase.begin(), strBase.end());
    for (char c : std::string("/signature_bench.XXXXXX")) {
        vecTemplate.push_back(c);
    }
    vecTemplate.push_back('\0');
    if (mkdtemp(vecTemplate.data()) == nullptr) {
        return false;
    }
    g_strDir = vecTemplate.data();
    g_strPackage = g_strDir + "/Program.bin";
    g_strBigPackage = g_strDir + "/Big.bin";
    std::string strError;
    PKG_PUBKEY_S stKey;
    if (PKG_GenerateKey(g_strDir + "/bench", &strError) != 0 ||
        !MakeSigned(g_strPackage, kImages, "BENCH", &strError) ||
        // A package that "verify" finds nothing wrong with on a squashfs board.
        !MakeSigned(g_strBigPackage, kBigImages, "N7X16", &strError) ||
        PKG_LoadPublicKey((g_strDir + "/bench.pub").c_str(), &stKey, &strError) != 0) {
        fprintf(stderr, "signature_bench: %s\n", strError.c_str());
        return false;
    }
    g_vecKeys.push_back(stKey);
    PKG_INFO_S stInfo;
    if (PKG_Inspect(g_strPackage.c_str(), &stInfo, &strError) != 0) {
        return false;
    }
    g_ulCrc = stInfo.stHead.ulCrc;
    std::unique_ptr<UPDATE_FILE_STRUCT_S, decltype(&free)> table(UPDATE_GetFileStruct(g_strPackage.c_str()),
                                                                 free);
    if (!table) {
        return false;
    }
    memcpy(g_astTable, table.get(), sizeof(g_astTable));
    g_stLayout = *FLASH_GetLayout(FLASH_LAYOUT_IN_FORCE)->pstLayout;
    g_stLayout.pstPartInfo = FLASH_GetPartInfo(FLASH_LAYOUT_IN_FORCE)->pstPartInfo;
    return true;
}

void Cleanup() {
    unlink(g_strPackage.c_str());
    unlink(g_strBigPackage.c_str());
    for (const char* pszName : {"/bench.key", "/bench.pub"}) {
        unlink((g_strDir + pszName).c_str());
    }
    rmdir(g_strDir.c_str());
}

void BM_CrcCheck(benchmark::State& state) {
    for (auto _ : state) {
        if (UPDATE_CheckCrc(g_ulCrc, g_strPackage.c_str()) != 0) {
            state.SkipWithError("CRC check failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPackageBytes));
}

// The signed check of a run that reads ulImages, with the CRC in the same pass (bCrc) or without (a forced
// run, which checks no CRC).
void SignedCheck(benchmark::State& state, uint32_t ulImages, bool bCrc) {
    uint64_t ullHashed = 0;
    for (const IMAGE_S& stImage : kImages) {
        // Bit n of the mask stands for table index n: 0x18 selects 3 and 4, which is 4 + 54 = 58
        // MiB.
        if (((ulImages >> stImage.ulIndex) & 1U) != 0) {
            ullHashed += stImage.ullBytes;
        }
    }
    for (auto _ : state) {
        PKG_VERIFY_S stResult;
        // A row counts only if the call succeeded, the signature held and, where the CRC was asked
        // for, it equals the one in the head. Without bCrc the result's ulCrc is not looked at.
        if (PKG_VerifyPackage(g_strPackage.c_str(), g_vecKeys, ulImages, bCrc, &stResult) != 0 ||
            !stResult.bOk || (bCrc && stResult.ulCrc != g_ulCrc)) {
            state.SkipWithError("signed check failed");
        }
    }
    state.counters["hashed_MiB"] = static_cast<double>(ullHashed >> 20);
    // Uses the whole package size even where fewer sub-images are hashed, so rates compare like
    // times across the rows; hashed_MiB shows the real amount.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPackageBytes));
}

// Exit status of the program argv[0] (searched in PATH) with its output thrown away; -1 when it
// cannot be started.
int Spawn(std::vector<std::string> vecArgs) {
    std::vector<char*> vecArgv;
    for (std::string& str : vecArgs) {
        vecArgv.push_back(&str[0]);
    }
    vecArgv.push_back(nullptr);
    posix_spawn_file_actions_t stActions;
    posix_spawn_file_actions_init(&stActions);
    posix_spawn_file_actions_addopen(&stActions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&stActions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int iStatus = -1;
    if (posix_spawnp(&pid, vecArgv[0], &stActions, nullptr, vecArgv.data(), environ) == 0) {
        waitpid(pid, &iStatus, 0);
    }
    posix_spawn_file_actions_destroy(&stActions);
    return iStatus != -1 && WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

// A program run on a package, whole (start and end included), iStatus its exit status when it works.
void Program(benchmark::State& state, std::vector<std::string> vecArgs, uint64_t ullBytes) {
    for (auto _ : state) {
        if (Spawn(vecArgs) != 0) {
            state.SkipWithError((vecArgs[0] + " " + vecArgs[1] + " failed").c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ullBytes));
}

// The signer alone (PKG_SignPackage: one pass for the hashes and the CRC, the trailer, the head), in place
// on the 256 MiB package, without the command's checks and copy around it.
void BM_SignPackage(benchmark::State& state) {
    std::string strKey = g_strDir + "/bench.key";
    for (auto _ : state) {
        std::string strError;
        if (PKG_SignPackage(g_strBigPackage.c_str(), strKey.c_str(), &strError) != 0) {
            state.SkipWithError(strError.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kBigPackageBytes));
}

// Each run's time per iteration (ms), by name, for the table at the end.
class Collector : public benchmark::ConsoleReporter {
  public:
    Collector() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& vecRuns) override {
        for (const Run& stRun : vecRuns) {
            if (stRun.run_type == Run::RT_Iteration && !stRun.error_occurred && stRun.iterations > 0) {
                m_mapMs[stRun.run_name.function_name] =
                    stRun.real_accumulated_time * 1e3 / static_cast<double>(stRun.iterations);
            }
        }
        ConsoleReporter::ReportRuns(vecRuns);
    }
    void PrintTable() const {
        struct ROW_S {
            const char* pszWhat;
            const char* pszOurs;
            const char* pszPeer;
            const char* pszGoal;
        } astRows[] = {
            {"signed check, every sub-image, 64 MiB", "BM_SignedCheck/every_sub_image",
             "BM_OpensslDgst/64MiB", "<= 1.20"},
            {"signed check, every sub-image, 64 MiB", "BM_SignedCheck/every_sub_image", "BM_CrcCheck",
             "<= 1.50"},
            {"update-pkg sign, 256 MiB", "BM_UpdatePkgSign/256MiB", "BM_OpensslDgst/256MiB", "<= 1.20"},
            {"  its signer alone (PKG_SignPackage)", "BM_SignPackage/256MiB", "BM_OpensslDgst/256MiB", ""},
            {"update-pkg verify --key, 256 MiB", "BM_UpdatePkgVerifyKey/256MiB", "BM_OpensslDgst/256MiB",
             "<= 1.20"},
        };
        printf("\nside by side (time per run; ratio = ours / peer):\n");
        for (const ROW_S& stRow : astRows) {
            auto ours = m_mapMs.find(stRow.pszOurs);
            auto peer = m_mapMs.find(stRow.pszPeer);
            if (ours == m_mapMs.end() || peer == m_mapMs.end()) {
                printf("  %-38s not measured\n", stRow.pszWhat);
                continue;
            }
            printf("  %-38s %8.1f ms  %-28s %8.1f ms  ratio %5.2f  goal %s\n", stRow.pszWhat, ours->second,
                   stRow.pszPeer + 3, peer->second, ours->second / peer->second,
                   *stRow.pszGoal != '\0' ? stRow.pszGoal : "-");
        }
    }

  private:
    std::map<std::string, double> m_mapMs;
};

void Register() {
    benchmark::RegisterBenchmark("BM_CrcCheck", BM_CrcCheck)->Unit(benchmark::kMillisecond)->UseRealTime();
    struct ROW_S {
        const char* pszName;
        uint32_t ulImages;
        bool bCrc;
    } astRows[] = {
        {"BM_SignedCheck/every_sub_image", PKG_IMAGES_ALL, true},
        {"BM_SignedCheck/all_installed_here", UPDATE_RequestImages(0xa3, g_astTable, &g_stLayout), true},
        {"BM_SignedCheck/all_first_run_relaunching", UPDATE_RequestImages(0xe3, g_astTable, &g_stLayout),
         true},
        {"BM_SignedCheck/kernel_only", UPDATE_RequestImages(0x1, g_astTable, &g_stLayout), true},
        {"BM_SignedCheck/kernel_only_forced_no_crc", UPDATE_RequestImages(0x1, g_astTable, &g_stLayout),
         false},
    };
    for (const ROW_S& stRow : astRows) {
        fprintf(stderr, "signature_bench: %s hashes sub-images %s\n", stRow.pszName,
                stRow.ulImages == PKG_IMAGES_ALL ? "all signed" : PKG_ImageListText(stRow.ulImages).c_str());
        benchmark::RegisterBenchmark(stRow.pszName, SignedCheck, stRow.ulImages, stRow.bCrc)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    const std::string strKey = g_strDir + "/bench.key";
    const std::string strPub = g_strDir + "/bench.pub";
    struct PROGRAM_S {
        const char* pszName;
        std::vector<std::string> vecArgs;
        uint64_t ullBytes;
    } astPrograms[] = {
        {"BM_OpensslDgst/64MiB", {"openssl", "dgst", "-sha256", g_strPackage}, kPackageBytes},
        {"BM_OpensslDgst/256MiB", {"openssl", "dgst", "-sha256", g_strBigPackage}, kBigPackageBytes},
        {"BM_UpdatePkgSign/256MiB",
         {UPDATE_PKG_TOOL, "sign", g_strBigPackage, "--key", strKey},
         kBigPackageBytes},
        {"BM_UpdatePkgVerifyKey/256MiB",
         {UPDATE_PKG_TOOL, "verify", "--rootfs", "squashfs", "--key", strPub, g_strBigPackage},
         kBigPackageBytes},
    };
    benchmark::RegisterBenchmark("BM_SignPackage/256MiB", BM_SignPackage)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const PROGRAM_S& stProgram : astPrograms) {
        benchmark::RegisterBenchmark(stProgram.pszName, Program, stProgram.vecArgs, stProgram.ullBytes)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!Setup()) {
        fprintf(stderr, "signature_bench: cannot make the package\n");
        Cleanup();
        return 1;
    }
    Register();
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();
    Cleanup();
    return 0;
}
