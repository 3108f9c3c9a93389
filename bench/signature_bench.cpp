// Cost of the signed check (CRC and every sub-image's SHA-256 in one pass, and the signature) against the
// CRC check alone, on a signed 64 MiB package with two sub-images.
//
//   signature_bench                  the figures
//   UPDATE_BENCH_DIR=/some/tmpfs     where the package is made (default /dev/shm, else /tmp)
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "package/head.h"
#include "package/package.h"
#include "package/sign/signature.h"
#include "update-pkg/builder.h"
#include "update-pkg/signer.h"

namespace {

constexpr uint64_t kImageBytes = 32ULL << 20;

std::string g_strDir;
std::string g_strPackage;
uint32_t g_ulCrc = 0;
std::vector<PKG_PUBKEY_S> g_vecKeys;

bool WriteImage(const std::string& strPath, uint64_t ullSeed) {
    FILE* f = fopen(strPath.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    std::vector<uint64_t> vec(1 << 17);
    uint64_t x = ullSeed;
    for (uint64_t done = 0; done < kImageBytes; done += vec.size() * 8) {
        for (uint64_t& v : vec) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        fwrite(vec.data(), 8, vec.size(), f);
    }
    return fclose(f) == 0;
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
    PKG_RECIPE_S stRecipe;
    stRecipe.strInnerVersion = "I1";
    stRecipe.strPubVersion = "B0117";
    stRecipe.vecBoards = {"BENCH"};
    for (uint32_t ulIndex : {3U, 4U}) {
        PKG_IMAGE_S stImage;
        stImage.ulIndex = ulIndex;
        stImage.strFile = g_strDir + "/image" + std::to_string(ulIndex);
        if (!WriteImage(stImage.strFile, 88172645463325252ULL + ulIndex)) {
            return false;
        }
        stRecipe.vecImages.push_back(stImage);
    }
    g_strPackage = g_strDir + "/Program.bin";
    std::string strError;
    std::vector<std::string> vecWarnings;
    PKG_PUBKEY_S stKey;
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
    g_ulCrc = stInfo.stHead.ulCrc;
    return true;
}

void Cleanup() {
    for (const char* pszName : {"/Program.bin", "/image3", "/image4", "/bench.key", "/bench.pub"}) {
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * kImageBytes));
}
BENCHMARK(BM_CrcCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SignedCheck(benchmark::State& state) {
    for (auto _ : state) {
        PKG_VERIFY_S stResult;
        if (PKG_VerifyPackage(g_strPackage.c_str(), g_vecKeys, PKG_IMAGES_ALL, true, &stResult) != 0 ||
            !stResult.bOk || stResult.ulCrc != g_ulCrc) {
            state.SkipWithError("signed check failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * kImageBytes));
}
BENCHMARK(BM_SignedCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!Setup()) {
        fprintf(stderr, "signature_bench: cannot make the package\n");
        Cleanup();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Cleanup();
    return 0;
}
