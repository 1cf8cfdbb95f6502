// Test support: a tiny HTTP/1.1 server on 127.0.0.1 for download tests.
// It answers one request per connection through the handler (called on the
// server's own thread), serves at most 64 connections and for at most 20
// seconds, then stops by itself; the destructor stops it at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_http {

class LoopbackServer {
 public:
  struct Response {
    std::string head;  // status line and headers, ended by an empty line
    std::string body;
    // Then this many more bytes, until the client hangs up: `streamUnit`
    // again and again (the last one cut short), or zero bytes when it is
    // empty.
    std::size_t streamBytes = 0;
    std::string streamUnit{};
  };
  using Handler = std::function<Response(const std::string& path)>;

  // Port 0 lets the kernel choose a free loopback port, and getsockname reads it back into addr.
  // The serving thread starts only after port_ is set, so url() is valid as soon as construction
  // returns.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("loopback server");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // serve() rechecks stop_ at least every 100 ms poll timeout. Joining before close keeps fd_ open
  // for as long as the thread may poll it.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  std::vector<std::string> paths() const {
    std::lock_guard l(mu_);
    return paths_;
  }

  // Content-Length is the body's own size; Connection: close matches the single request answered
  // per connection.
  static Response ok(std::string body) {
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n",
            std::move(body)};
  }
  static Response status(int code, const std::string& reason) {
    return {"HTTP/1.1 " + std::to_string(code) + " " + reason +
                "\r\nContent-Length: 5\r\nConnection: close\r\n\r\n",
            "oops\n"};
  }
  static Response redirect(const std::string& location) {
    return {"HTTP/1.1 302 Found\r\nLocation: " + location +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            ""};
  }

 private:
  // Only accepted connections count toward the 64. The 100 ms poll means stop_ and the deadline
  // are rechecked even when no client connects.
  void serve() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int served = 0; !stop_ && served < 64 && std::chrono::steady_clock::now() < deadline;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++served;
      answer(c);
      ::close(c);
    }
  }

  void answer(int c) {
    // Two-second send and receive timeouts keep a stalled client from holding the serving thread
    // indefinitely.
    timeval tv{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string request;
    char buf[4096];
    // Reads until the blank line ending the headers or until 16384 bytes have arrived; any request
    // body is not read.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // "GET /path HTTP/1.1"
    const auto sp1 = request.find(' ');
    const auto sp2 = request.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    // For "GET /a.pkpass HTTP/1.1", sp1 is 3 and sp2 is 13, so substr(4, 9) yields "/a.pkpass".
    const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      // paths() reads paths_ from the test thread, so both sides take mu_.
      std::lock_guard l(mu_);
      paths_.push_back(path);
    }
    const Response r = handler_(path);
    const std::string out = r.head + r.body;
    if (!sendAll(c, out.data(), out.size())) return;
    // The stream block is 64 KiB of zeros, or streamUnit repeated until it reaches at least 64
    // KiB, so it may overshoot by part of a unit.
    std::string block;
    if (r.streamUnit.empty()) {
      block.assign(64 * 1024, '\0');
    } else {
      while (block.size() < 64 * 1024) block += r.streamUnit;
    }
    // Each pass sends min(block size, bytes left): streamBytes 100000 with an empty unit sends
    // 65536, then 34464. A failed send, as when the client hangs up, ends the stream.
    for (std::size_t sent = 0; sent < r.streamBytes;) {
      const std::size_t n = std::min(block.size(), r.streamBytes - sent);
      if (!sendAll(c, block.data(), n)) return;
      sent += n;
    }
  }

  // send may accept fewer bytes than asked, so the loop advances past what was written.
  // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
  static bool sendAll(int c, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t k = ::send(c, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // mutable so the const paths() can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

}  // namespace testing_http
