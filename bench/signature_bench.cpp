// Cost of the signed check against the CRC check alone, on a signed 64 MiB package laid out as on the
// board's layout 7: kernel (table index 3, 4 MiB), program (4, 54 MiB), web plug-in (5, 4 MiB) and the
// package's updater (8, 2 MiB). The signed check computes the CRC and the SHA-256 of the sub-images a run
// reads in one pass, then verifies the signature; each row names the run whose sub-images it hashes.
//
//   signature_bench                  the figures (each row's time against BM_CrcCheck is the ratio)
//   UPDATE_BENCH_DIR=/some/tmpfs     where the package is made (default /dev/shm, else /tmp)
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Times the CRC check and several signed checks on one package made for the purpose. Setup writes
// the images, builds and signs the package with a new key pair, then leaves the public key, the
// CRC, the file table and the flash layout in globals. Register turns request values into
// sub-image masks from that table and layout, so it must follow Setup. BM_CrcCheck and SignedCheck
// then read the same file, and Cleanup removes it.
struct IMAGE_S {
    uint32_t ulIndex;
    uint64_t ullBytes;
};
constexpr IMAGE_S kImages[] = {{3, 4ULL << 20}, {4, 54ULL << 20}, {5, 4ULL << 20}, {8, 2ULL << 20}};
// Must equal the sum of the images above: 4 + 54 + 4 + 2 = 64 MiB.
constexpr uint64_t kPackageBytes = 64ULL << 20;

std::string g_strDir;
std::string g_strPackage;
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

bool Setup() {
    const char* pszDir = getenv("UPDATE_BENCH_DIR");
    // The environment value is used as it stands; only the default is tested for write access.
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
    PKG_RECIPE_S stRecipe;
    stRecipe.strInnerVersion = "I1";
    stRecipe.strPubVersion = "B0117";
    stRecipe.vecBoards = {"BENCH"};
    for (const IMAGE_S& stImage : kImages) {
        PKG_IMAGE_S stPart;
        stPart.ulIndex = stImage.ulIndex;
        stPart.strFile = g_strDir + "/image" + std::to_string(stImage.ulIndex);
        // Adding the index to the seed gives each image different content.
        if (!WriteImage(stPart.strFile, stImage.ullBytes, 88172645463325252ULL + stImage.ulIndex)) {
            return false;
        }
        stRecipe.vecImages.push_back(stPart);
    }
    g_strPackage = g_strDir + "/Program.bin";
    std::string strError;
    std::vector<std::string> vecWarnings;
    PKG_PUBKEY_S stKey;
    // The order matters: signing needs the finished package and the key file, and loading needs
    // the public half. The first failure ends the chain and leaves its text in strError.
    if (PKG_Build(stRecipe, g_strPackage.c_str(), &strError, &vecWarnings) != 0 ||
        PKG_GenerateKey(g_strDir + "/bench", &strError) != 0 ||
        PKG_SignPackage(g_strPackage.c_str(), (g_strDir + "/bench.key").c_str(), &strError) != 0 ||
        PKG_LoadPublicKey((g_strDir + "/bench.pub").c_str(), &stKey, &strError) != 0) {
        fprintf(stderr, "signature_bench: %s\n", strError.c_str());
        return false;
    }
    g_vecKeys.push_back(stKey);
    PKG_INFO_S stInfo;
    if (PKG_Inspect(g_strPackage.c_str(), &stInfo, &strError) != 0) {
        return false;
    }
    // Read after signing, so this is the CRC in the head of the file that gets measured.
    g_ulCrc = stInfo.stHead.ulCrc;
    // The table comes from the C heap, hence free as the deleter; it is released on each way out.
    std::unique_ptr<UPDATE_FILE_STRUCT_S, decltype(&free)> table(UPDATE_GetFileStruct(g_strPackage.c_str()),
                                                                 free);
    if (!table) {
        return false;
    }
    // Copies a fixed number of entries, so the returned table must hold at least
    // UPDATE_PKG_TABLE_MIN_ENTRIES.
    memcpy(g_astTable, table.get(), sizeof(g_astTable));
    // A copy of the structure, so setting its partition pointer leaves the shared layout as it
    // was. The partition data itself is not copied.
    g_stLayout = *FLASH_GetLayout(FLASH_LAYOUT_IN_FORCE)->pstLayout;
    g_stLayout.pstPartInfo = FLASH_GetPartInfo(FLASH_LAYOUT_IN_FORCE)->pstPartInfo;
    return true;
}

// Also runs after a failed Setup: unlink just fails for files not made yet. The directory must be
// empty before rmdir, so it comes last.
void Cleanup() {
    unlink(g_strPackage.c_str());
    for (const IMAGE_S& stImage : kImages) {
        unlink((g_strDir + "/image" + std::to_string(stImage.ulIndex)).c_str());
    }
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

void Register() {
    benchmark::RegisterBenchmark("BM_CrcCheck", BM_CrcCheck)->Unit(benchmark::kMillisecond)->UseRealTime();
    // The masks are worked out while this array is initialised, from the table and layout Setup
    // stored.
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
        // The mask and flag are copied into the registered benchmark, so the rows may go away when
        // this function returns.
        benchmark::RegisterBenchmark(stRow.pszName, SignedCheck, stRow.ulImages, stRow.bCrc)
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Cleanup();
    return 0;
}
