// A loopback HTTP(S) server for tests: one thread per connection, one request per connection,
// handlers by path. With a certificate and key it speaks TLS (OpenSSL); without, plain HTTP.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// Only the head of a request is kept; any body is never read. A header name that repeats keeps its
// last value.
struct TestRequest {
  std::string method;
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names in lower case
};

// Gives a handler its accepted socket, writing through TLS when ssl is set and plain send
// otherwise. It owns neither: serve frees the SSL and closes the fd after the handler returns.
class TestConnection {
 public:
  TestConnection(int fd, SSL* ssl, std::function<bool()> stopping)
      : fd_(fd), ssl_(ssl), stopping_(std::move(stopping)) {}

  // Writes all of data; false once the peer is gone.
  bool write(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL makes a send to a departed peer fail instead of raising SIGPIPE. SSL_write
      // relies on the server's constructor ignoring SIGPIPE.
      const int n = ssl_ != nullptr
                        ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                        : static_cast<int>(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL));
      // Zero or negative means error or closed peer. Partial writes loop until all data is sent.
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // A whole answer; content_length < 0 sends the body's true length.
  bool respond(int status, std::string_view body, std::string_view extra_headers = {},
               long long content_length = -1) {
    // Connection: close matches the one-request-per-connection serving. A content_length of 100
    // with a 10-byte body leaves the client expecting 90 bytes that never come.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
    head +=
        "Content-Length: " +
        std::to_string(content_length < 0 ? static_cast<long long>(body.size()) : content_length) +
        "\r\n";
    // Appended verbatim, so each extra header must end in CRLF.
    head += extra_headers;
    head += "\r\n";
    return write(head) && write(body);
  }

  // Holds the connection open, sending nothing, until the server stops or the peer leaves.
  void stall() {
    // Checks stopping_ every 50 ms at most. A readable socket whose peek returns 0 or an error
    // means the peer left. Data the peer sends is only peeked, never consumed.
    while (!stopping_()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char c;
        if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
      }
    }
  }

 private:
  int fd_;
  SSL* ssl_;
  std::function<bool()> stopping_;
};

class TestServer {
 public:
  using Handler = std::function<void(const TestRequest&, TestConnection&)>;

  // Plain HTTP when cert is empty.
  TestServer(const std::string& cert = {}, const std::string& key = {}) {
    // A client that leaves mid-answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // On any TLS setup failure the constructor returns before binding, so port_ stays 0 and ok()
    // is false.
    if (!cert.empty()) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        return;
      }
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address has port 0, so the kernel picks a free port, read back through
    // getsockname.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    // stop() writes a byte to this pipe to wake accept_loop from its endless poll.
    if (::pipe(wake_) != 0) return;
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~TestServer() { stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return std::string(ctx_ != nullptr ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  void route(const std::string& path, Handler handler) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(handler);
  }
  // Requests seen so far, in arrival order.
  std::vector<TestRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  void stop() {
    // exchange makes stop idempotent, so the destructor may call it after an explicit stop.
    if (stopping_.exchange(true)) return;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    // The accept thread is joined first, so no new connection thread can be added to threads_
    // after the swap below.
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      // Shutting the open sockets unblocks handlers stuck in reads or writes. stall also sees
      // stopping_.
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    // Joined outside the lock, because each serve thread takes mu_ in finish.
    for (auto& t : threads) t.join();
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // Returns on a poll error or a wake byte. A failed accept is skipped and the loop polls
      // again.
      if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN) != 0) return;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      open_fds_.insert(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL* ssl = nullptr;
    if (ctx_ != nullptr) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // On a failed handshake, finish closes the socket and returns nullptr, so the check below
      // skips the rest.
      if (SSL_accept(ssl) != 1) ssl = finish(fd, ssl);
    }
    if (ctx_ == nullptr || ssl != nullptr) {
      TestRequest request;
      if (read_request(fd, ssl, request)) {
        Handler handler;
        {
          std::lock_guard lock(mu_);
          // Every parsed request is recorded, including those that end in 404.
          requests_.push_back(request);
          if (auto it = routes_.find(request.path); it != routes_.end()) handler = it->second;
        }
        TestConnection connection(fd, ssl, [this] { return stopping_.load(); });
        if (handler) {
          handler(request, connection);
        } else {
          connection.respond(404, "not found");
        }
      }
      // Sends the TLS close notice before finish frees the session.
      if (ssl != nullptr) SSL_shutdown(ssl);
      finish(fd, ssl);
    }
  }

  SSL* finish(int fd, SSL* ssl) {
    if (ssl != nullptr) SSL_free(ssl);
    std::lock_guard lock(mu_);
    // The fd leaves open_fds_ under the lock before it is closed, so stop() never shuts down a
    // descriptor number already closed here.
    open_fds_.erase(fd);
    ::close(fd);
    return nullptr;
  }

  // For "GET /a?b=1 HTTP/1.1" the method is GET and the path is /a. A header "Range:  bytes=0-" is
  // stored as range = "bytes=0-". Lines without a colon are skipped, and bytes after the blank
  // line are dropped.
  static bool read_request(int fd, SSL* ssl, TestRequest& out) {
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      // The limit is checked before each read, so up to 65536 + 4096 bytes may arrive before
      // refusal. EOF or an error before the blank line also refuses.
      if (data.size() > 65536) return false;
      const int n = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf)
                                   : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t line_end = data.find("\r\n");
    const std::string line = data.substr(0, line_end);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    out.method = line.substr(0, sp1);
    out.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (const std::size_t q = out.path.find('?'); q != std::string::npos) out.path.resize(q);
    std::size_t pos = line_end + 2;
    for (;;) {
      const std::size_t end = data.find("\r\n", pos);
      // An empty line ends the headers.
      if (end == pos || end == std::string::npos) break;
      const std::string header = data.substr(pos, end - pos);
      const std::size_t colon = header.find(':');
      if (colon != std::string::npos) {
        std::string name = header.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t v = colon + 1;
        while (v < header.size() && header[v] == ' ') ++v;
        out.headers[name] = header.substr(v);
      }
      pos = end + 2;
    }
    return true;
  }

  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  // Guards routes_, requests_, open_fds_ and threads_. It is mutable so that requests() const can
  // lock it.
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<TestRequest> requests_;
  std::set<int> open_fds_;
  std::vector<std::thread> threads_;
};

}  // namespace testsupport
