// A small HTTPS client: one GET at a time, the body streamed to the caller. Implemented per
// platform; certificates are always checked against the system's trusted authorities.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace shell {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Plain http for the address and redirects; https only when off.
  bool allow_http = false;
  int max_redirects = 5;
  // The body is refused once it exceeds this, whatever Content-Length says.
  std::uint64_t max_body_bytes = 8u << 20;
  std::chrono::milliseconds connect_timeout{30'000};
  // The whole exchange; zero for none.
  std::chrono::milliseconds timeout{0};
  // A transfer slower than low_speed_bytes per second for low_speed_time is abandoned.
  std::uint32_t low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
};

// The final answer's head, once its status is known to be 2xx.
struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

struct HttpReceiver {
  // Before the body. An error ends the transfer with that error.
  std::function<Result<void>(const HttpHead&)> head;
  // Each piece of the body as it arrives; an error ends the transfer with that error.
  std::function<Result<void>(std::span<const std::uint8_t>)> chunk;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Fetches request.url. Fails on a transport fault, a status other than 2xx after redirects,
  // a body over the cap, a stall, an error of the receiver, or when cancel turns true (checked
  // at least about once a second while waiting). The receiver runs on the calling thread.
  virtual Result<HttpHead> get(const HttpRequest& request, const HttpReceiver& receiver,
                               const std::atomic<bool>& cancel) = 0;
};

std::unique_ptr<HttpClient> make_http_client();

}  // namespace shell
