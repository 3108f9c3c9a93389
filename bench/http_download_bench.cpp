// HTTP download of a large package from 127.0.0.1: the updater's download beside a plain libcurl one.
// The updater pauses 1 ms after every chunk the library hands over (at most 16 KiB), so
// size / 16 KiB milliseconds bound its time from below.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/fetch/test_http_server.h"
#include "fetch/http.h"
#include "runtime/report.h"

namespace {

// mkdtemp fills in the six X's in place, so the template goes through a writable, NUL-terminated
// copy. An unset or empty TMPDIR falls back to /tmp. The caller removes the directory.
std::string TempDir() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/http_bench_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        abort();
    }
    return buf.data();
}

// Body and server are built on the first call and shared by both benchmarks, so the first mib
// fixes the size for the whole process. Every Arg must therefore be the same, or the byte counts
// no longer match what is sent.
fetch_test::TestHttpServer& Server(size_t mib) {
    // Declared before the server, so it is destroyed after it and outlives the handler that reads
    // it.
    static std::string body(mib << 20, 'p');
    static fetch_test::TestHttpServer server([](const fetch_test::HttpRequest&, int) {
        fetch_test::HttpReply r;
        r.body = body;
        return r;
    });
    return server;
}

// libcurl passes a size of 1, so the item count from fwrite equals the bytes taken; a smaller
// count makes the transfer fail.
size_t ToFile(void* data, size_t size, size_t count, void* user) {
    return fwrite(data, size, count, static_cast<FILE*>(user));
}

void BM_UpdaterDownload(benchmark::State& state) {
    size_t mib = static_cast<size_t>(state.range(0));
    fetch_test::TestHttpServer& server = Server(mib);
    std::string dir = TempDir();
    std::string rate = dir + "/update_rate.log", stat = dir + "/download_stat.log",
                pkg = dir + "/Program.bin";
    const UPDATE_RUN_CONTEXT_S stDevice = g_stRunContext;
    // These pointers reach into the local strings above, so the saved context has to be put back
    // before the function returns.
    g_stRunContext.stProgressFiles = {rate.c_str(), stat.c_str(), pkg.c_str()};
    for (auto _ : state) {
        unlink(pkg.c_str());
        memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
        int ret = UPDATE_HttpGetFile(server.Url("/Program.bin").c_str());
        if (ret != 0) {
            state.SkipWithError("download failed");
        }
    }
    g_stRunContext = stDevice;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mib << 20));
    // For 200 MiB: 209715200 / 16384 = 12800 chunks, at 1 ms each 12.8 s.
    state.counters["pause_bound_s"] = static_cast<double>((mib << 20) / 16384) / 1000.0;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
        state.SkipWithError("clean-up failed");
    }
}

void BM_PlainCurlDownload(benchmark::State& state) {
    size_t mib = static_cast<size_t>(state.range(0));
    fetch_test::TestHttpServer& server = Server(mib);
    std::string dir = TempDir();
    std::string pkg = dir + "/Program.bin";
    std::string url = server.Url("/Program.bin");
    for (auto _ : state) {
        FILE* fp = fopen(pkg.c_str(), "w+b");
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, fp);
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("download failed");
        }
        curl_easy_cleanup(curl);
        // Closing inside the timed loop counts the flush of stdio's last buffered bytes.
        fclose(fp);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mib << 20));
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
        state.SkipWithError("clean-up failed");
    }
}

}  // namespace

// Wall-clock time, because pauses and socket waits use almost no CPU time.
BENCHMARK(BM_PlainCurlDownload)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdaterDownload)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
