// A small HTTP/1.1 server on 127.0.0.1 for download tests: byte ranges, redirects, stalls.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fetch_test {

// What Serve keeps of a request: the method, the other headers and the end of a range are dropped.
struct HttpRequest {
    std::string path;
    long long rangeFrom = -1;  // start of "Range: bytes=N-", -1 without one
};

struct HttpReply {
    int status = 200;
    std::string body;
    bool withLength = true;     // false: the body ends when the connection closes
    long long stallAfter = -1;  // body bytes sent before the server goes quiet (until the client leaves)
    bool honourRange = true;    // false: a range request gets the whole body with 200
    std::string location;       // Location header of a redirect
    size_t paceBytes = 0;       // when set, the body goes out in pieces of this size ...
    int paceMs = 0;             // ... with this pause after each
    bool chunked = false;       // the body goes out as chunks of the pieces, without a length
    long long dropAfter = -1;   // body bytes sent before the server closes the connection ...
    bool reset = false;         // ... with a reset instead of an orderly close
    std::string headers;        // further header lines, each ending in "\r\n"
};

// Serves one connection at a time; handler gets each request and its number (0 for the first).
class TestHttpServer {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&, int)>;

    // Binds, listens and starts the thread before it returns, so a client may connect right after
    // construction: the kernel queues it until Run accepts.
    explicit TestHttpServer(Handler handler) : handler_(std::move(handler)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so servers can run side by side; getsockname
        // below reads back the number.
        addr.sin_port = 0;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listen_, 8) != 0) {
            perror("test server");
            abort();
        }
        socklen_t len = sizeof(addr);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The pipe has to exist before the thread starts, because WaitReadable polls its read end
        // from the first call on.
        if (pipe(stop_) != 0) {
            abort();
        }
        thread_ = std::thread([this] { Run(); });
    }
    // The byte is never read, so the pipe stays readable and every later WaitReadable reports the
    // stop too. The join comes before the closes, or the thread could still be using the
    // descriptors; it waits out a handler or a paced body under way.
    ~TestHttpServer() {
        char c = 'x';
        ssize_t ignored = write(stop_[1], &c, 1);
        (void)ignored;
        thread_.join();
        close(listen_);
        close(stop_[0]);
        close(stop_[1]);
    }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Returns a copy made under the lock, as the server thread may be appending. Serve records a
    // request before it answers, so a client that has its reply will find its request here.
    std::vector<HttpRequest> Requests() {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }

  private:
    // Waits until fd is readable; false when the server is being stopped.
    bool WaitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (poll(fds, 2, -1) < 0) {
        }
        return (fds[1].revents & POLLIN) == 0;
    }
    void Run() {
        for (int index = 0;; ++index) {
            if (!WaitReadable(listen_)) {
                return;
            }
            int conn = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                continue;
            }
            Serve(conn, index);
            close(conn);
        }
    }
    void Serve(int conn, int index) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (!WaitReadable(conn)) {
                return;
            }
            ssize_t n = recv(conn, buf, sizeof(buf), 0);
            if (n <= 0) {
                return;
            }
            head.append(buf, static_cast<size_t>(n));
        }
        HttpRequest req;
        size_t sp1 = head.find(' ');
        size_t sp2 = head.find(' ', sp1 + 1);
        req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t range = head.find("\r\nRange: bytes=");
        if (range != std::string::npos) {
            req.rangeFrom = atoll(head.c_str() + range + 15);
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            requests_.push_back(req);
        }
        HttpReply reply = handler_(req, index);

        std::string body = reply.body;
        int status = reply.status;
        std::string extra;
        if (req.rangeFrom >= 0 && reply.honourRange && status == 200) {
            long long total = static_cast<long long>(body.size());
            status = 206;
            extra = "Content-Range: bytes " + std::to_string(req.rangeFrom) + "-" +
                    std::to_string(total - 1) + "/" + std::to_string(total) + "\r\n";
            body = body.substr(static_cast<size_t>(req.rangeFrom));
        }
        if (!reply.location.empty()) {
            extra += "Location: " + reply.location + "\r\n";
        }
        extra += reply.headers;
        if (reply.chunked) {
            extra += "Transfer-Encoding: chunked\r\n";
        } else if (reply.withLength) {
            extra += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        std::string out =
            "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra + "Connection: close\r\n\r\n";
        size_t bodyBytes = body.size();
        if (reply.stallAfter >= 0 && static_cast<size_t>(reply.stallAfter) < bodyBytes) {
            bodyBytes = static_cast<size_t>(reply.stallAfter);
        }
        const bool drop = reply.dropAfter >= 0 && static_cast<size_t>(reply.dropAfter) < bodyBytes;
        if (drop) {
            bodyBytes = static_cast<size_t>(reply.dropAfter);
        }
        size_t piece = reply.paceBytes != 0 ? reply.paceBytes : reply.chunked ? 8192 : bodyBytes;
        for (size_t done = 0; done < bodyBytes; done += piece) {
            size_t n = std::min(piece, bodyBytes - done);
            if (reply.chunked) {
                char size[24];
                snprintf(size, sizeof(size), "%zx\r\n", n);
                out += size;
            }
            out.append(body, done, n);
            if (reply.chunked) {
                out += "\r\n";
            }
            if (!SendAll(conn, out)) {
                return;
            }
            out.clear();
            if (reply.paceMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.paceMs));
            }
        }
        if (reply.chunked && bodyBytes == body.size()) {
            out += "0\r\n\r\n";
        }
        if (!SendAll(conn, out)) {
            return;
        }
        if (drop) {
            if (reply.reset) {
                struct linger stLinger = {1, 0};
                setsockopt(conn, SOL_SOCKET, SO_LINGER, &stLinger, sizeof(stLinger));
            }
            return;
        }
        if (bodyBytes < body.size()) {
            // Quiet until the client gives up and closes.
            while (WaitReadable(conn) && recv(conn, buf, sizeof(buf), 0) > 0) {
            }
        }
    }
    static bool SendAll(int conn, const std::string& out) {
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = send(conn, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

}  // namespace fetch_test
