// HTTP download against a real server on 127.0.0.1: results, files, resume after stalls, messages.
#include "fetch/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fetch/test_http_server.h"
#include "runtime/report.h"
#include "support/fake_seams.h"
#include "support/run_context_scope.h"
#include "support/test_files.h"

namespace {

using fetch_test::HttpReply;
using fetch_test::HttpRequest;
using fetch_test::TestHttpServer;

// Stalls are detected after about twice this many seconds.
const long kStallSeconds = 1;

// The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, while byte 256 is (1792
// + 1) & 0xff = 1. A part written 8192 bytes away from its place therefore differs in each byte,
// and a comparison with the body shows it. The pattern as a whole repeats after 251 * 256 = 64256
// bytes.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return s;
}

// Gives each test its own directory, log and progress files, a short stall time and a recorded
// clock, then lets it run one or more downloads through Get. The results are read from three
// places that must agree: the files, the log text and the two global progress records.
class HttpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        rate_ = dir_ / "update_rate.log";
        stat_ = dir_ / "download_stat.log";
        package_ = dir_ / "Program.bin";
        // files_ holds pointers into the three strings, so these must not be assigned again while
        // the context uses them. A test that needs another path builds its own
        // UPDATE_PROGRESS_FILES_S.
        files_ = {rate_.c_str(), stat_.c_str(), package_.c_str()};
        context_.SetProgressFiles(files_);
        context_.SetHttpStallSeconds(kStallSeconds);
        // Both records are global to the process, so figures or a failure code left by an earlier
        // test would otherwise be taken for this download's.
        memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
        ASSERT_NE(nullptr, UPDATE_OpenLog((dir_ / "update.log").c_str()));
    }
    void TearDown() override {
        UPDATE_CloseLog();
        memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
    }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    std::string Log() { return ReadFileText(dir_ / "update.log"); }
    int Get(const std::string& url) { return UPDATE_HttpGetFile(url.c_str()); }
    // The run's failure code is the download's own (2 or 4), never the plain -1 of the failed rate.
    void ExpectFailedDownload(const char* code) {
        // No part of a failed package may stay behind, because a later call takes an existing file
        // as the finished package without asking the server.
        EXPECT_FALSE(Exists(package_));
        EXPECT_FALSE(Exists(stat_));
        // 101 lies beyond the 100 of a finished update, so a reader of the rate file can tell
        // failure from any real percentage.
        EXPECT_EQ("101", ReadFileText(rate_));
        EXPECT_EQ(atoi(code), g_stUpdateProgress.s32Err);
        EXPECT_NE(std::string::npos, Log().find(std::string("]Download failed err is[") + code + "]\n"))
            << Log();
    }

    // The failure line with libcurl's own text for the code beside it.
    void ExpectCurlFailure(int code) {
        std::string line = "]Fail to call curl_easy_perform, err:" + std::to_string(code) + " (";
        size_t at = Log().find(line);
        ASSERT_NE(std::string::npos, at) << Log();
        size_t end = Log().find(')', at + line.size());
        ASSERT_NE(std::string::npos, end) << Log();
        // The library's text runs from the opening bracket to the next closing one and must have
        // at least four characters. Only its length is checked, since the wording belongs to
        // libcurl.
        EXPECT_LT(at + line.size() + 3, end) << Log();
    }

    TempDir dir_{"http_test"};
    std::string rate_, stat_, package_;
    UPDATE_PROGRESS_FILES_S files_{};
    RunContextScope context_;
    // The pauses between attempts are recorded, not slept.
    FakeCalls calls_;
    // clock_ is given the address of calls_, so calls_ has to be declared before it: members are
    // built in the order of their declaration and destroyed in the reverse order.
    FakeClock clock_{&calls_};
};

// Reads the status file's percentage every millisecond while a download runs, under the shared
// lock that the device's readers take.
class RateSampler {
  public:
    explicit RateSampler(const std::string& path)
        : thread_([this, path] {
              while (!stop_) {
                  std::string line;
                  // The file may not exist yet, or no longer. Then line stays empty, the pattern
                  // below does not match and this round gives no sample.
                  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                  if (fd >= 0) {
                      if (flock(fd, LOCK_SH) == 0) {
                          // At most 63 bytes are read into a buffer of 64 zeros, so the text stays
                          // terminated. A read that fails or finds an empty file gives an empty
                          // line.
                          char buf[64] = {};
                          ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
                          line.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
                          flock(fd, LOCK_UN);
                      }
                      close(fd);
                  }
                  unsigned stat = 0, rate = 0;
                  // The spelling "DownladRate" is that of the file and has to match it. Only a
                  // state of 0 counts: "Stat:0,DownladRate:42" adds 42, while
                  // "Stat:1,DownladRate:0" adds nothing.
                  if (sscanf(line.c_str(), "Stat:%u,DownladRate:%u", &stat, &rate) == 2 && stat == 0) {
                      samples_.push_back(rate);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    // Must be called once before the object goes: destroying a std::thread that was not joined
    // ends the process. samples_ has no lock, because the thread alone writes it and it is read
    // here only after the join.
    std::vector<unsigned> Stop() {
        stop_ = true;
        thread_.join();
        return samples_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<unsigned> samples_;
    // Has to stay the last member. The thread starts as soon as it is built and uses stop_ and
    // samples_ at once, so both must exist by then.
    std::thread thread_;
};

// withLength and chunked together choose how the body ends: by its announced length, by its last
// chunk, or by the close of the connection when both are false. A result of 0 is a package, 2 a
// body that is too small and 4 every other failure in the table.
struct OneShotCase {
    const char* name;
    int status;
    size_t size;
    bool withLength;
    bool chunked;
    int expected;            // result of the download
    const char* breakpoint;  // "Http breakpoint..." text expected in the log, or null for none
};

// googletest finds this by the type of its argument and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const OneShotCase& c, std::ostream* os) {
    *os << c.name;
}

class OneShotTest : public HttpTest, public ::testing::WithParamInterface<OneShotCase> {};

TEST_P(OneShotTest, ResultFilesAndMessagesFollowTheAnswer) {
    const OneShotCase& c = GetParam();
    std::string body = Pattern(c.size);
    // The handler refers to body and c, which are declared before the server and so outlive it.
    TestHttpServer server([&](const HttpRequest&, int) {
        HttpReply r;
        r.status = c.status;
        r.body = body;
        r.withLength = c.withLength;
        r.chunked = c.chunked;
        return r;
    });
    EXPECT_EQ(c.expected, Get(server.Url("/fw/Program.bin")));
    // One request in each case: an answer that came to its end is judged as it is, and neither a
    // wrong status nor a short body is asked for again.
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ("/fw/Program.bin", server.Requests()[0].path);
    // A rangeFrom of -1 stands for a request without a range, which is how a download with no
    // bytes kept must begin.
    EXPECT_EQ(-1, server.Requests()[0].rangeFrom);
    // The text is libcurl's result and the HTTP status, as in "23/404". A plain 200 that came
    // through in one attempt writes no such line, even when the body then proves too small.
    if (c.breakpoint != nullptr) {
        EXPECT_NE(std::string::npos, Log().find(std::string("]Http breakpoint transmission fails. err is ") +
                                                c.breakpoint + "\n"))
            << Log();
    } else {
        EXPECT_EQ(std::string::npos, Log().find("breakpoint")) << Log();
    }
    if (c.expected == 0) {
        EXPECT_TRUE(ReadFileText(package_) == body);
        EXPECT_EQ(0, g_stUpdateProgress.s32Err);
        EXPECT_EQ(0u, g_stDownloadStat.u32Stat);
        // The percentage files are compared only where the length was announced.
        // NoSizeEndsAtOneHundred checks them for a body without one.
        if (c.withLength && !c.chunked) {
            EXPECT_EQ("Stat:0,DownladRate:100", ReadFileText(stat_));
            EXPECT_EQ("50", ReadFileText(rate_));  // the download is the first half of the update
            EXPECT_EQ(50u, g_stUpdateProgress.u32Rate);
        }
    } else if (c.expected == 2) {
        ExpectFailedDownload("2");
        EXPECT_NE(std::string::npos, Log().find("]File too small, maybe no file on website.")) << Log();
        EXPECT_EQ(2u, g_stDownloadStat.u32Stat);
    } else {
        ExpectFailedDownload("4");
        EXPECT_NE(std::string::npos, Log().find("]Http answer " + std::to_string(c.status) +
                                                " is not the package (expected 200)\n"))
            << Log();
        // The status is judged before the size: the 404 with a body of 300 bytes must be reported
        // as a wrong answer and not as a small file.
        EXPECT_EQ(std::string::npos, Log().find("File too small")) << Log();
        EXPECT_EQ(4u, g_stDownloadStat.u32Stat);
    }
    EXPECT_LE(g_stDownloadStat.u32Rate, 100u);
}

// 10240 bytes is the least size taken as a package, so 10240 passes and 10239 fails, each tried
// for all three ways a body can end. In the breakpoint texts 23 is libcurl's write error: the body
// was refused as it arrived. The 204 and 302 answers have no body to refuse, so their transfer
// itself ends with 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneShotTest,
    ::testing::Values(OneShotCase{"Complete", 200, 300000, true, false, 0, nullptr},
                      OneShotCase{"SmallestPackage", 200, 10240, true, false, 0, nullptr},
                      OneShotCase{"OneByteTooSmall", 200, 10239, true, false, 2, nullptr},
                      OneShotCase{"Empty", 200, 0, true, false, 2, nullptr},
                      // Only the answer 200 is the package: an error page never is, whatever its size,
                      // and not one byte of it is written.
                      OneShotCase{"NotFoundShortBody", 404, 300, true, false, 4, "23/404"},
                      OneShotCase{"NotFoundLongBody", 404, 20000, true, false, 4, "23/404"},
                      OneShotCase{"ServerErrorWithoutLength", 500, 20000, false, false, 4, "23/500"},
                      OneShotCase{"NoContent", 204, 0, true, false, 4, "0/204"},
                      OneShotCase{"PartOfAFileNeverAskedFor", 206, 20000, true, false, 4, "23/206"},
                      OneShotCase{"RedirectWithoutLocation", 302, 0, true, false, 4, "0/302"},
                      // Without an announced length the bytes that arrived are judged.
                      OneShotCase{"CloseDelimited", 200, 20000, false, false, 0, nullptr},
                      OneShotCase{"CloseDelimitedTooSmall", 200, 10239, false, false, 2, nullptr},
                      OneShotCase{"Chunked", 200, 300000, false, true, 0, nullptr},
                      OneShotCase{"ChunkedSmallestPackage", 200, 10240, false, true, 0, nullptr},
                      OneShotCase{"ChunkedTooSmall", 200, 10239, false, true, 2, nullptr},
                      OneShotCase{"ChunkedEmpty", 200, 0, false, true, 2, nullptr}),
    [](const ::testing::TestParamInfo<OneShotCase>& info) { return std::string(info.param.name); });

// Polls the progress record as the watch does, and keeps the first failure code it sees.
class FailureWatch {
  public:
    FailureWatch()
        : thread_([this] {
              // One more look after the stop, so a watch that was not scheduled
              // before the download ended still sees what it left.
              for (;;) {
                  // stop_ is read before the record, not after it. In the other order a code
                  // stored between the look and the stop would be missed, as the loop would end
                  // without looking again.
                  bool last = stop_;
                  pthread_mutex_lock(&g_UpdateMutex);
                  int32_t err = g_stUpdateProgress.s32Err;
                  pthread_mutex_unlock(&g_UpdateMutex);
                  if (err != 0) {
                      // The thread ends at the first code, so one that replaces it later in the
                      // record cannot change what Stop returns.
                      first_ = err;
                      return;
                  }
                  if (last) {
                      return;
                  }
                  std::this_thread::yield();
              }
          }) {}
    int32_t Stop() {
        stop_ = true;
        thread_.join();
        return first_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int32_t> first_{0};
    std::thread thread_;
};

// Both bodies have 300 bytes, so the status alone decides between 2 and 4. No package has to be
// removed between the cases, because each of them fails and leaves none.
TEST_F(HttpTest, WatchSeesTheDownloadsOwnCodeFirst) {
    struct Case {
        int status;
        size_t size;
        int32_t code;
    };
    for (const Case& c : {Case{200, 300, 2}, Case{404, 300, 4}}) {
        SCOPED_TRACE(c.status);
        // The code of the case before would otherwise be the first that the new watch sees: the
        // 404 case would report 2.
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
        TestHttpServer server([&](const HttpRequest&, int) {
            HttpReply r;
            r.status = c.status;
            r.body = Pattern(c.size);
            return r;
        });
        // Started after the record is cleared and before the download, so that it can see
        // whichever code is stored first.
        FailureWatch watch;
        EXPECT_EQ(c.code, Get(server.Url("/Program.bin")));
        EXPECT_EQ(c.code, watch.Stop());
        EXPECT_EQ(c.code, g_stUpdateProgress.s32Err);
        EXPECT_EQ("101", ReadFileText(rate_));
    }
}

// The first attempt keeps 5000 bytes. The second brings 5240 or 5239, which alone would be too
// small either way; only the sum of 10240 or 10239 tells the good package from the bad one.
TEST_F(HttpTest, ChunkedDownloadResumedIsJudgedOverTheWholeFile) {
    struct Case {
        size_t size;
        long long stall;  // the first attempt goes quiet here; the rest alone is under 10240 bytes
        int expected;
    };
    for (const Case& c : {Case{10240, 5000, 0}, Case{10239, 5000, 2}}) {
        SCOPED_TRACE(c.size);
        // The first case leaves a finished package, and with that in place the second would return
        // 0 without any request.
        unlink(package_.c_str());
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
        std::string body = Pattern(c.size);
        TestHttpServer server([&](const HttpRequest& req, int index) {
            HttpReply r;
            r.body = body;
            r.chunked = true;
            r.paceBytes = 1000;
            if (index == 0) {
                r.stallAfter = c.stall;
            }
            (void)req;
            return r;
        });
        EXPECT_EQ(c.expected, Get(server.Url("/Program.bin"))) << Log();
        ASSERT_EQ(2u, server.Requests().size());
        EXPECT_EQ(c.stall, server.Requests()[1].rangeFrom);
        if (c.expected == 0) {
            EXPECT_TRUE(ReadFileText(package_) == body);
            EXPECT_EQ(0, g_stUpdateProgress.s32Err);
        } else {
            ExpectFailedDownload("2");
        }
    }
}

// Without an announced length the percentage stays where it was while bytes arrive, and the
// finished download stands at 100: a later stage is folded with it as with any other download.
TEST_F(HttpTest, NoSizeEndsAtOneHundred) {
    std::string body = Pattern(50000);
    TestHttpServer server([&](const HttpRequest&, int) {
        HttpReply r;
        r.body = body;
        r.withLength = false;
        r.paceBytes = 8192;
        r.paceMs = 3;
        return r;
    });
    RateSampler sampler(stat_);
    EXPECT_EQ(0, Get(server.Url("/Program.bin")));
    std::vector<unsigned> samples = sampler.Stop();
    // The 100 of the finished download may or may not have been sampled, so it is taken out first.
    // What is left must be zeros only, however many samples the thread managed to take.
    samples.erase(std::remove(samples.begin(), samples.end(), 100u), samples.end());
    EXPECT_EQ(std::vector<unsigned>(samples.size(), 0u), samples);
    EXPECT_EQ(100u, g_stDownloadStat.u32Rate);
    // The total stays 0 since none was announced, while the count of bytes received still reaches
    // the whole 50000. The percentage of 100 therefore comes from the end of the download and not
    // from a division.
    EXPECT_EQ(0.0, g_stDownloadStat.dTotal);
    EXPECT_EQ(50000.0, g_stDownloadStat.dNow);
    EXPECT_EQ("Stat:0,DownladRate:100", ReadFileText(stat_));
    EXPECT_EQ("50", ReadFileText(rate_));
    // The download at 100 gave 50 for the whole update. A later stage that also reaches 100 must
    // bring the whole to 100, which it does only if the download's own figure was left at 100.
    UPDATE_SetUpdateRate(100);
    EXPECT_EQ("100", ReadFileText(rate_));
    EXPECT_EQ(100u, g_stUpdateProgress.u32Rate);
}

// The path is a counter: /0 redirects to /1 and so on until the number reaches hops. With 3 hops
// the requests are /0, /1, /2 and /3, four in all, and the last brings the body. With 4 hops the
// fourth redirect is one too many.
TEST_F(HttpTest, RedirectsAreFollowedUpToThree) {
    std::string body = Pattern(40000);
    for (int hops : {3, 4}) {
        SCOPED_TRACE(hops);
        unlink(package_.c_str());
        g_stUpdateProgress.s32Err = 0;
        TestHttpServer server([&](const HttpRequest& req, int) {
            HttpReply r;
            // The 1 skips the slash, so "/2" gives 2.
            int n = atoi(req.path.c_str() + 1);
            if (n < hops) {
                r.status = 302;
                r.location = "/" + std::to_string(n + 1);
            } else {
                r.body = body;
            }
            return r;
        });
        int ret = Get(server.Url("/0"));
        if (hops == 3) {
            EXPECT_EQ(0, ret);
            EXPECT_TRUE(ReadFileText(package_) == body);
            EXPECT_EQ(4u, server.Requests().size());
        } else {
            EXPECT_EQ(4, ret);
            // 47 is libcurl's code for too many redirects.
            ExpectCurlFailure(47);
            ExpectFailedDownload("4");
        }
    }
}

TEST_F(HttpTest, RefusedConnectionFailsAndCleansUp) {
    int port;
    {
        // The server lives only long enough to be given a port. Once it is gone nobody listens
        // there, so a connection to that number is refused at once.
        TestHttpServer server([](const HttpRequest&, int) { return HttpReply(); });
        port = server.Port();
    }
    // Nobody listens, as while a server restarts: tried again a second later, up to the bound.
    EXPECT_EQ(4, Get("http://127.0.0.1:" + std::to_string(port) + "/Program.bin"));
    // 7 is libcurl's "could not connect", and the 0 after it means that no HTTP status was
    // received.
    EXPECT_NE(std::string::npos, Log().find("]Http breakpoint transmission fails. err is 7/0\n")) << Log();
    // There is one pause fewer than there are attempts: they lie between the attempts, and none
    // follows the last.
    EXPECT_EQ(FakeCalls(UPDATE_HTTP_ATTEMPTS - 1, "sleep 1"), calls_);
    EXPECT_NE(std::string::npos, Log().find("]Http download given up after " +
                                            std::to_string(UPDATE_HTTP_ATTEMPTS) + " attempts\n"))
        << Log();
    ExpectCurlFailure(7);
    ExpectFailedDownload("4");
    EXPECT_EQ(4u, g_stDownloadStat.u32Stat);
}

// The file's presence alone decides. It has 11 bytes, far below the least package size, and is
// still taken as it is, with no request made and neither progress file written.
TEST_F(HttpTest, ExistingPackageIsTakenWithoutAnyRequest) {
    WriteFileText(package_, "earlier run");
    TestHttpServer server([](const HttpRequest&, int) { return HttpReply(); });
    EXPECT_EQ(0, Get(server.Url("/Program.bin")));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ("earlier run", ReadFileText(package_));
    EXPECT_FALSE(Exists(stat_));
    EXPECT_FALSE(Exists(rate_));
    EXPECT_EQ('\0', g_stDownloadStat.szUrl[0]);  // nothing to fold into the percentage
}

// The target's directory does not exist. The result is -1, not the 4 of a download that began and
// failed, and the status file stays behind with state 1 instead of being removed.
TEST_F(HttpTest, UnopenableTargetDoesNotStart) {
    std::string target = dir_ / "missing/Program.bin";
    UPDATE_PROGRESS_FILES_S files = {rate_.c_str(), stat_.c_str(), target.c_str()};
    TestHttpServer server([](const HttpRequest&, int) { return HttpReply(); });
    context_.SetProgressFiles(files);
    EXPECT_EQ(-1, UPDATE_HttpGetFile(server.Url("/Program.bin").c_str()));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ("Stat:1,DownladRate:0", ReadFileText(stat_));
    EXPECT_NE(std::string::npos, Log().find("]Fail to open file")) << Log();
}

// Here the status file is the one that cannot be made. That ends the call before the target is
// opened, so no empty package is left for a later call to take as finished.
TEST_F(HttpTest, UninitialisableStatusFileDoesNotStart) {
    std::string stat = dir_ / "missing/download_stat.log";
    UPDATE_PROGRESS_FILES_S files = {rate_.c_str(), stat.c_str(), package_.c_str()};
    TestHttpServer server([](const HttpRequest&, int) { return HttpReply(); });
    context_.SetProgressFiles(files);
    EXPECT_EQ(-1, UPDATE_HttpGetFile(server.Url("/Program.bin").c_str()));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(Exists(package_));
    EXPECT_NE(std::string::npos, Log().find("]failed to open")) << Log();
    EXPECT_NE(std::string::npos, Log().find("]failed to init download stat")) << Log();
    EXPECT_EQ('\0', g_stDownloadStat.szUrl[0]);
}

// A listening socket that no client should ever reach.
class Trap {
  public:
    // The port in addr is 0, so the kernel picks a free one and getsockname reads it back. A
    // failure aborts the whole test program, as a trap that does not listen would prove nothing.
    Trap() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            abort();
        }
        port_ = ntohs(addr.sin_port);
    }
    ~Trap() { close(fd_); }
    Trap(const Trap&) = delete;
    Trap& operator=(const Trap&) = delete;
    int Port() const { return port_; }
    // A connection waits in the backlog once a client has connected.
    bool Reached() const {
        // A listening socket becomes readable when a connection is waiting, so nothing has to be
        // accepted. The timeout of 0 returns at once, which is enough as the download has ended by
        // the time this is asked.
        pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(HttpTest, OnlyHttpAndHttpsAreFetchedOrFollowed) {
    std::string local = dir_ / "served.bin";
    // The local file is large enough to pass as a package, so a fetch of it can fail only because
    // of its scheme and not because of its size.
    WriteFileText(local, Pattern(20000));
    struct Case {
        const char* name;
        std::string url;   // "%trap" stands for the trap's port
        bool viaRedirect;  // the HTTP server answers with a redirect to url
    };
    const Case cases[] = {
        {"file", "file://" + local, false},
        {"ftp", "ftp://127.0.0.1:%trap/Program.bin", false},
        {"dict", "dict://127.0.0.1:%trap/x", false},
        {"redirect to ftp", "ftp://127.0.0.1:%trap/Program.bin", true},
        {"redirect to file", "file://" + local, true},
        {"redirect to telnet", "telnet://127.0.0.1:%trap/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(package_.c_str());
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
        Trap trap;
        std::string url = c.url;
        size_t at = url.find("%trap");
        if (at != std::string::npos) {
            // The 5 is the length of "%trap". The file addresses do not contain it and stay as
            // they are.
            url.replace(at, 5, std::to_string(trap.Port()));
        }
        TestHttpServer server([&](const HttpRequest&, int) {
            HttpReply r;
            r.status = 302;
            r.location = url;
            return r;
        });
        EXPECT_EQ(4, Get(c.viaRedirect ? server.Url("/Program.bin") : url));
        EXPECT_FALSE(trap.Reached());
        // A direct address must not touch the HTTP server at all. A redirected one makes the
        // single request whose answer names the forbidden scheme.
        EXPECT_EQ(c.viaRedirect ? 1u : 0u, server.Requests().size());
        ExpectCurlFailure(1);  // the library's "unsupported protocol"
        ExpectFailedDownload("4");
    }
}

// Runs fn in a child process that sees a tmpfs of the given size at mountPoint (a user and mount
// namespace of its own, no rights of this machine needed), and inParent here once the child is
// started; the child's exit status, or -1 when the file system could not be made there. The fork
// comes first, while this process has one thread: a thread that allocates during a fork can leave
// the allocator's lock held in the child for ever.
int InSmallFileSystem(const std::string& mountPoint, const char* size, const std::function<int()>& fn,
                      const std::function<void()>& inParent) {
    pid_t pid = fork();
    if (pid == 0) {
        // Both ids are read before unshare: in the new user namespace they show as the overflow
        // ids until a mapping is written.
        uid_t uid = getuid();
        gid_t gid = getgid();
        // Each text goes out in a single write, because the kernel takes an id map in one write
        // only. A short write counts as a failure.
        auto put = [](const char* path, const std::string& text) {
            int fd = open(path, O_WRONLY | O_CLOEXEC);
            bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) {
                close(fd);
            }
            return ok;
        };
        // The order matters. Without privileges a group map is accepted only after setgroups was
        // denied, and the mount needs the rights that the child has inside its new user namespace.
        // A map of "0 1000 1" makes user 1000 outside appear as 0 inside. The mount namespace
        // keeps the tmpfs out of the parent's sight.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            mount("none", mountPoint.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
            // 255 is kept for a file system that could not be made, which the parent turns into
            // -1, so fn must not return it.
            _exit(255);
        }
        int ret = fn();
        // _exit runs no destructors and flushes no streams, so the log is closed by hand first. A
        // plain exit would run the exit handlers copied from the test program.
        UPDATE_CloseLog();
        _exit(ret);
    }
    if (pid > 0) {
        // Called between the fork and the wait, so fn may block on something that only the parent
        // can supply.
        inParent();
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        // A fork that failed or a child ended by a signal gives 254. That is a failure of the test
        // and must not look like the -1 that skips it.
        return 254;
    }
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// Travels through a pipe as raw bytes, so it may hold no pointer and no std::string. The child has
// to collect all this itself, as the parent cannot see files inside the child's tmpfs.
struct SmallFsOutcome {
    int result;
    bool package, stat;
    char rate[8];
    int32_t err;
    long long minFree;  // the least free space seen in the file system during the download
};

TEST_F(HttpTest, DownloadNeverFillsTheFileSystemOfItsTarget) {
    struct Case {
        const char* name;
        bool withLength;
        bool chunked;
    };
    const Case cases[] = {
        {"announced length", true, false},
        {"close-delimited", false, false},
        {"chunked", false, true},
    };
    // 3 MiB against a file system of 1 MiB, so in none of the cases can the body fit.
    std::string body = Pattern(3 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string small = dir_ / "small";
        mkdir(small.c_str(), 0700);
        std::string rate = small + "/update_rate.log";
        std::string stat = small + "/download_stat.log";
        std::string package = small + "/Program.bin";
        // The server starts once the child is there; the child learns its address through a pipe.
        std::unique_ptr<TestHttpServer> server;
        int urlFd[2];
        ASSERT_EQ(0, pipe(urlFd));
        int pipeFd[2];
        ASSERT_EQ(0, pipe(pipeFd));
        auto startServer = [&] {
            // the read end stays open here until the child ended, so the write never meets a closed pipe
            server = std::make_unique<TestHttpServer>([&](const HttpRequest&, int) {
                HttpReply r;
                r.body = body;
                r.withLength = c.withLength;
                r.chunked = c.chunked;
                return r;
            });
            std::string address = server->Url("/Program.bin");
            EXPECT_EQ(static_cast<ssize_t>(address.size()), write(urlFd[1], address.data(), address.size()));
            close(urlFd[1]);
        };
        int ret = InSmallFileSystem(
            small, "1m",
            [&] {
                // The child closes its own copy of the write end. Otherwise the read below would
                // wait for ever if the parent ended without sending the address.
                close(urlFd[1]);
                char address[256] = {};
                if (read(urlFd[0], address, sizeof(address) - 1) <= 0) {
                    return 2;
                }
                std::string url = address;
                UPDATE_PROGRESS_FILES_S files = {rate.c_str(), stat.c_str(), package.c_str()};
                std::atomic<bool> stop{false};
                std::atomic<long long> minFree{LLONG_MAX};
                // Asks without any pause, to catch the lowest point of the free space. This thread
                // alone writes minFree, so the comparison and the store need not be one step.
                std::thread sampler([&] {
                    while (!stop) {
                        struct statvfs fs;
                        if (statvfs(small.c_str(), &fs) == 0) {
                            long long free =
                                static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
                            if (free < minFree) {
                                minFree = free;
                            }
                        }
                    }
                });
                SmallFsOutcome out = {};
                // The child inherited the fixture's context by the fork; this one puts the paths
                // inside the small file system in its place.
                RunContextScope context(files);
                context.SetHttpStallSeconds(kStallSeconds);
                out.result = UPDATE_HttpGetFile(url.c_str());
                stop = true;
                // Joined before minFree is read, so that the value reported covers the whole
                // download and no longer changes.
                sampler.join();
                out.package = access(package.c_str(), F_OK) == 0;
                out.stat = access(stat.c_str(), F_OK) == 0;
                snprintf(out.rate, sizeof(out.rate), "%s", ReadFileText(rate).c_str());
                out.err = g_stUpdateProgress.s32Err;
                out.minFree = minFree;
                return write(pipeFd[1], &out, sizeof(out)) == static_cast<ssize_t>(sizeof(out)) ? 0 : 1;
            },
            startServer);
        close(urlFd[0]);
        // The parent's copy of the write end goes before the read: if the child ended without
        // writing, the read then returns 0 instead of waiting for ever. The skip below comes only
        // after the descriptors are closed.
        close(pipeFd[1]);
        SmallFsOutcome out = {};
        ssize_t n = read(pipeFd[0], &out, sizeof(out));
        close(pipeFd[0]);
        if (ret == -1) {
            GTEST_SKIP() << "no user namespace for a small file system here";
        }
        ASSERT_EQ(0, ret);
        ASSERT_EQ(static_cast<ssize_t>(sizeof(out)), n);
        EXPECT_EQ(4, out.result) << Log();
        EXPECT_FALSE(out.package);
        EXPECT_FALSE(out.stat);
        EXPECT_STREQ("101", out.rate);
        EXPECT_EQ(4, out.err);
        // The files beside the package always found room.
        EXPECT_GE(out.minFree, UPDATE_HTTP_SPACE_RESERVE / 2);
        std::string noRoom = "]No room for the package " + package + ": stopped after ";
        EXPECT_NE(std::string::npos, Log().find(noRoom)) << Log();
        if (c.withLength) {
            // An announced length that does not fit ends the attempt before its first byte.
            EXPECT_NE(std::string::npos, Log().find(noRoom + "0 bytes, ")) << Log();
        }
        // Each case must find only its own messages. The log is closed before it is removed, since
        // an open file would go on taking the lines after its name is gone.
        UPDATE_CloseLog();
        unlink((dir_ / "update.log").c_str());
        ASSERT_NE(nullptr, UPDATE_OpenLog((dir_ / "update.log").c_str()));
    }
}

// The offsets count from the start of the file and not of the answer, so they are also the ranges
// that the following requests must ask for.
struct StallCase {
    const char* name;
    size_t size;
    std::vector<long long> stalls;  // body bytes (of the whole file) at which successive attempts stall
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

class ResumeTest : public HttpTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(ResumeTest, StalledAttemptsResumeFromTheBytesReceived) {
    const StallCase& c = GetParam();
    std::string body = Pattern(c.size);
    TestHttpServer server([&](const HttpRequest& req, int index) {
        HttpReply r;
        r.body = body;
        if (static_cast<size_t>(index) < c.stalls.size()) {
            long long from = req.rangeFrom < 0 ? 0 : req.rangeFrom;
            // The server counts from the start of its own answer, so the offset is reduced by what
            // was already received. In TwiceShortRest the second attempt begins at 60000 and must
            // stall at 195000, which is 135000 bytes into that answer. The third is past the list
            // and brings the last 5000.
            r.stallAfter = c.stalls[static_cast<size_t>(index)] - from;
        }
        // Slow enough for the sampler to see the percentage move.
        r.paceBytes = 8192;
        r.paceMs = 3;
        return r;
    });
    RateSampler sampler(stat_);
    int ret = Get(server.Url("/Program.bin"));
    std::vector<unsigned> samples = sampler.Stop();

    EXPECT_EQ(0, ret) << Log();
    EXPECT_TRUE(ReadFileText(package_) == body);
    std::vector<HttpRequest> requests = server.Requests();
    // Each stall costs exactly one more request, and the last attempt is the one that completes
    // the file.
    ASSERT_EQ(c.stalls.size() + 1, requests.size());
    EXPECT_EQ(-1, requests[0].rangeFrom);
    for (size_t i = 0; i < c.stalls.size(); ++i) {
        EXPECT_EQ(c.stalls[i], requests[i + 1].rangeFrom);
    }
    std::string log = Log();
    size_t stalled = 0;
    // The first attempt stalls with status 200 and the resumed ones with 206, so the search looks
    // for 200 once and then for 28 with any status. TwiceShortRest logs 28/200, then 28/206, then
    // 0/206.
    for (size_t at = log.find("err is 28/200\n"); at != std::string::npos;
         at = log.find("err is 28/", at + 1)) {
        ++stalled;
    }
    EXPECT_EQ(c.stalls.size(), stalled) << log;
    EXPECT_NE(std::string::npos, log.find("]Http breakpoint transmission fails. err is 0/206\n")) << log;
    EXPECT_EQ("Stat:0,DownladRate:100", ReadFileText(stat_));
    EXPECT_EQ("50", ReadFileText(rate_));
    // The percentage is that of the whole file: it never falls back when an attempt resumes.
    std::string seen;
    for (unsigned v : samples) {
        seen += std::to_string(v) + " ";
    }
    // An attempt resumed at 150000 of 300000 bytes goes on from 50. A percentage of that attempt
    // alone would start again at 0 and show up here as a drop.
    for (size_t i = 1; i < samples.size(); ++i) {
        ASSERT_LE(samples[i - 1], samples[i]) << "sample " << i << " of " << seen;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResumeTest,
                         ::testing::Values(StallCase{"OnceInTheMiddle", 300000, {150000}},
                                           // the last part is under the smallest package size
                                           StallCase{"TwiceShortRest", 200000, {60000, 195000}}),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(HttpTest, StallBeforeAnyByteFails) {
    TestHttpServer server([](const HttpRequest&, int) {
        HttpReply r;
        r.body = Pattern(50000);
        r.stallAfter = 0;
        return r;
    });
    EXPECT_EQ(4, Get(server.Url("/Program.bin")));
    // Only a stall after some bytes earns another attempt. Here the header came, hence the 200,
    // but no byte of the body, so a single request is all there is.
    EXPECT_EQ(1u, server.Requests().size());
    EXPECT_NE(std::string::npos, Log().find("]Http breakpoint transmission fails. err is 28/200\n")) << Log();
    ExpectCurlFailure(28);
    ExpectFailedDownload("4");
}

// Appending the whole body to the part already received would corrupt the package: the download
// starts again from the start, and the percentage does not go back while it catches up.
TEST_F(HttpTest, ServerThatIgnoresTheRangeOnResumeStartsAgainFromTheStart) {
    // Three requests are needed. The first stalls at 40000. The second asks for the rest and gets
    // the whole body with status 200, which libcurl ends with 33, its range error. The third asks
    // without a range and takes the body from byte 0.
    std::string body = Pattern(100000);
    TestHttpServer server([&](const HttpRequest&, int index) {
        HttpReply r;
        r.body = body;
        r.honourRange = false;
        r.paceBytes = 8192;
        r.paceMs = 3;
        if (index == 0) {
            r.stallAfter = 40000;
        }
        return r;
    });
    RateSampler sampler(stat_);
    EXPECT_EQ(0, Get(server.Url("/Program.bin"))) << Log();
    std::vector<unsigned> samples = sampler.Stop();
    std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ(40000, requests[1].rangeFrom);
    EXPECT_EQ(-1, requests[2].rangeFrom);
    EXPECT_TRUE(ReadFileText(package_) == body);
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("]Http breakpoint transmission fails. err is 33/200\n")) << log;
    EXPECT_NE(std::string::npos,
              log.find("]Http server sends no byte ranges: the download starts again at byte 0\n"))
        << log;
    ASSERT_FALSE(samples.empty());
    EXPECT_GE(*std::max_element(samples.begin(), samples.end()), 39u);
    // While the third attempt catches up, its own figure would be lower: 10000 of 100000 bytes is
    // 10, yet the status file must go on showing what the first attempt had reached.
    for (size_t i = 1; i < samples.size(); ++i) {
        ASSERT_LE(samples[i - 1], samples[i]) << "sample " << i;
    }
    EXPECT_EQ("Stat:0,DownladRate:100", ReadFileText(stat_));
}

// A server that drops the connection mid-body (a restart, a reset) is resumed from the bytes kept.
TEST_F(HttpTest, DroppedOrResetConnectionIsResumed) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        std::string body = Pattern(150000);
        TestHttpServer server([&](const HttpRequest& req, int index) {
            HttpReply r;
            r.body = body;
            if (index == 0) {
                r.dropAfter = 60000;
                r.reset = reset;
                // A reset can throw away bytes that the client has not read yet. Slow sending
                // gives it time to take them, so that the resumed request starts at exactly 60000.
                r.paceBytes = 20000;
                r.paceMs = 20;
            }
            (void)req;
            return r;
        });
        ASSERT_EQ(0, Get(server.Url("/Program.bin"))) << Log();
        EXPECT_TRUE(ReadFileText(package_) == body);
        std::vector<HttpRequest> requests = server.Requests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ(60000, requests[1].rangeFrom);
        const std::string log = Log();
        // libcurl tells the two apart: 18 is a body that ended too early, 56 a failure while
        // receiving. Both must lead to the same resumed request.
        EXPECT_NE(std::string::npos, log.find(reset ? "]Http breakpoint transmission fails. err is 56/200\n"
                                                    : "]Http breakpoint transmission fails. err is 18/200\n"))
            << log;
        EXPECT_NE(std::string::npos, log.find("]Http breakpoint transmission fails. err is 0/206\n")) << log;
        // A package left in place would be taken by the next round without a request, and the old
        // log lines would satisfy its searches.
        ASSERT_EQ(0, unlink(package_.c_str()));
        WriteFileText(dir_ / "update.log", "");
    }
}

// Every attempt brings bytes, but the download never ends: the attempts have a bound.
TEST_F(HttpTest, AttemptsOfOneDownloadAreBounded) {
    // Each attempt brings 1000 bytes, so when the last allowed one ends only half of the body is
    // there. The download thus stops at the bound and not because the file was complete.
    std::string body = Pattern(2 * 1000 * UPDATE_HTTP_ATTEMPTS);
    TestHttpServer server([&](const HttpRequest&, int) {
        HttpReply r;
        r.body = body;
        r.dropAfter = 1000;
        return r;
    });
    EXPECT_EQ(4, Get(server.Url("/Program.bin")));
    EXPECT_EQ(static_cast<size_t>(UPDATE_HTTP_ATTEMPTS), server.Requests().size());
    EXPECT_NE(std::string::npos, Log().find("]Http download given up after " +
                                            std::to_string(UPDATE_HTTP_ATTEMPTS) + " attempts\n"))
        << Log();
    EXPECT_TRUE(calls_.empty());  // no pause while bytes arrive
    ExpectCurlFailure(18);
    ExpectFailedDownload("4");
}

// A body that the server encoded is not the package: not one byte of it is kept.
TEST_F(HttpTest, EncodedBodyIsRefusedBeforeAnyByteIsKept) {
    std::string body = Pattern(50000);
    // "identity" means that no encoding was applied, and the empty string sends no header at all;
    // both must be downloaded. The other two must be refused.
    for (const char* encoding : {"gzip", "br", "identity", ""}) {
        SCOPED_TRACE(encoding);
        TestHttpServer server([&](const HttpRequest& req, int) {
            HttpReply r;
            if (req.path == "/moved") {
                // A redirect's encoding is its own.
                r.status = 302;
                r.location = "/Program.bin";
                r.headers = "Content-Encoding: gzip\r\n";
                r.body = "moved";
                return r;
            }
            r.body = body;
            if (encoding[0] != '\0') {
                // The extra spaces around the value have to be dropped before it is compared or
                // logged: the message expected below has the bare word between its brackets.
                r.headers = std::string("Content-Encoding:  ") + encoding + " \r\n";
            }
            return r;
        });
        const bool refused = strcmp(encoding, "gzip") == 0 || strcmp(encoding, "br") == 0;
        // Each round goes through /moved, whose own answer says gzip. If that header were held
        // against the final answer, the two rounds that should succeed would fail.
        EXPECT_EQ(refused ? 4 : 0, Get(server.Url("/moved"))) << Log();
        if (refused) {
            EXPECT_NE(std::string::npos,
                      Log().find(std::string("]Http answer is encoded (Content-Encoding: ") + encoding +
                                 "), not the package itself\n"))
                << Log();
            ExpectFailedDownload("4");
        } else {
            EXPECT_TRUE(ReadFileText(package_) == body);
            ASSERT_EQ(0, unlink(package_.c_str()));
        }
        WriteFileText(dir_ / "update.log", "");
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
    }
}

// The body of a redirect and an error page are no bytes of the package: the figures stay at 0.
TEST_F(HttpTest, OnlyBytesOfThePackageCount) {
    TestHttpServer server([&](const HttpRequest& req, int) {
        HttpReply r;
        if (req.path == "/moved") {
            r.status = 302;
            r.location = "/missing";
            // The 169 bytes of the redirect and the 20000 of the error page would both show in
            // dNow if they were counted. The error page is also sent slowly, so that a wrong
            // percentage would stay long enough to be sampled.
            r.body = std::string(169, 'm');
            return r;
        }
        r.status = 404;
        r.body = std::string(20000, 'e');
        r.paceBytes = 2000;
        r.paceMs = 3;
        return r;
    });
    RateSampler sampler(stat_);
    EXPECT_EQ(4, Get(server.Url("/moved")));
    std::vector<unsigned> samples = sampler.Stop();
    EXPECT_EQ(std::vector<unsigned>(samples.size(), 0u), samples);
    EXPECT_EQ(0u, g_stDownloadStat.u32Rate);
    EXPECT_EQ(0.0, g_stDownloadStat.dNow);
}

// A real TLS server whose certificate no authority of this machine vouches for.
class UntrustedHttpsServer {
  public:
    explicit UntrustedHttpsServer(const std::string& dir) {
        // The server's script lies beside this source file, so its path is made from __FILE__ and
        // does not depend on the working directory.
        std::string script =
            std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/https_server.py";
        std::string gen =
            "cd '" + dir +
            "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
        if (system(gen.c_str()) != 0) {
            // Leaving early keeps port_ at 0, which tells the test to skip. The same happens when
            // the server process cannot start.
            return;
        }
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            close(out[0]);
            execl("/usr/bin/python3", "python3", script.c_str(), dir.c_str(), (dir + "/cert.pem").c_str(),
                  (dir + "/key.pem").c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit keeps the child from running the rest of the
            // test program.
            _exit(127);
        }
        // Without this the read below would not end if the child failed to start, because the
        // parent itself would still hold the write end open.
        close(out[1]);
        // The read end stays open while the server runs: the server may write the number and the
        // line end separately, and a write after the close would end it with a broken pipe.
        portPipe_ = out[0];
        char buf[16] = {0};
        ssize_t n = read(portPipe_, buf, sizeof(buf) - 1);
        port_ = n > 0 ? atoi(buf) : 0;
    }
    ~UntrustedHttpsServer() {
        // The check is more than tidiness: pid_ is -1 when no server was started, and kill with -1
        // signals every process that the caller may signal. The wait afterwards keeps the ended
        // child from staying as a zombie.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (portPipe_ >= 0) {
            close(portPipe_);
        }
    }
    int Port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int portPipe_ = -1;
    int port_ = 0;
};

TEST_F(HttpTest, UntrustedHttpsServerIsRefused) {
    std::string served = dir_ / "served";
    ASSERT_EQ(0, mkdir(served.c_str(), 0755));
    WriteFileText(served + "/Program.bin", Pattern(50000));
    UntrustedHttpsServer server(served);
    if (server.Port() == 0) {
        GTEST_SKIP() << "openssl or python3 missing";
    }
    // The file behind this address is a good package of 50000 bytes, so only the certificate
    // stands in the way. 60 is libcurl's code for a peer certificate that could not be verified.
    EXPECT_EQ(4, Get("https://127.0.0.1:" + std::to_string(server.Port()) + "/Program.bin"));
    ExpectCurlFailure(60);
    ExpectFailedDownload("4");
}

// Byte counts are doubles because that type holds whole numbers exactly up to 2^53, far beyond 32
// bits. resumed is what earlier attempts left in the file; now and total belong to the current
// attempt alone.
struct RateCase {
    double resumed, now, total;
    unsigned previous, expected;
};

// The figure is (resumed + now) / (resumed + total), cut to a whole percentage: 500, 250 and 500
// give 750 of 1000, which is 75. With a total of 0 there is nothing to divide by and the previous
// figure stays. The previous figure is also the lower limit: 100 of 1000 would be 10, but 40 is
// kept.
TEST(HttpRateTest, PercentageOfTheWholeFile) {
    const RateCase cases[] = {
        {0, 0, 0, 0, 0},           // nothing known yet
        {0, 640, 1000, 0, 64},     // truncated
        {0, 999, 1000, 0, 99},     //
        {0, 1000, 1000, 99, 100},  //
        {500, 0, 0, 50, 50},       // a resumed attempt before its size is known
        {500, 250, 500, 50, 75},   // the rest of a file of 1000 bytes
        {0, 5000, 0, 0, 0},        // a server that sends no size
        {0, 2000, 1000, 0, 100},   // never past 100
        {0, 1, 3, 0, 33},          //
        {3e9, 1e9, 1e9, 0, 100},   // sizes beyond 32 bits
        {0, 4294967295.0, 8589934590.0, 0, 50},
        {0, 100, 1000, 40, 40},  // started again from the start: never back
        {0, 500, 1000, 40, 50},  // ... until it passes where it was
    };
    for (const RateCase& c : cases) {
        EXPECT_EQ(c.expected, UPDATE_HttpRate(c.resumed, c.now, c.total, c.previous))
            << c.resumed << " " << c.now << " " << c.total;
    }
}

}  // namespace
