// The WinHTTP client against loopback HTTPS servers (tests/wine/https_fixture.py runs this
// program beside them): what it fetches, and what it refuses.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "updater/http_client.hpp"
#include "wine/https_fixture.hpp"

namespace {

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
  return out;
}

struct Fetched {
  shell::Result<shell::HttpHead> head = shell::make_error("not run");
  std::optional<shell::HttpHead> head_seen;
  std::vector<std::uint8_t> body;
  int chunks = 0;
};

Fetched fetch(const shell::HttpRequest& request, const std::atomic<bool>& cancel,
              std::function<void()> on_chunk = {}) {
  Fetched f;
  shell::HttpReceiver receiver;
  receiver.head = [&](const shell::HttpHead& head) -> shell::Result<void> {
    f.head_seen = head;
    return {};
  };
  receiver.chunk = [&](std::span<const std::uint8_t> bytes) -> shell::Result<void> {
    f.body.insert(f.body.end(), bytes.begin(), bytes.end());
    ++f.chunks;
    if (on_chunk) on_chunk();
    return {};
  };
  f.head = shell::make_http_client()->get(request, receiver, cancel);
  return f;
}

Fetched fetch(const shell::HttpRequest& request) {
  std::atomic<bool> cancel{false};
  return fetch(request, cancel);
}

TEST(WinHttpClient, FetchesBodiesWholeWithOrWithoutLengthAndThroughRelativeRedirects) {
  const std::string port = testsupport::env("TARVOK_TEST_HTTPS_PORT");
  struct Case {
    std::string path;
    std::size_t size;
    std::optional<std::uint64_t> length;
  };
  for (const Case& c : std::vector<Case>{{"/bytes/0", 0, 0},
                                         {"/bytes/700001", 700001, 700001},
                                         {"/chunked/54321", 54321, std::nullopt},
                                         {"/hops/3", 16, 16},
                                         {"/to?u=/bytes/12", 12, 12},
                                         {"/to?u=//localhost:" + port + "/bytes/13", 13, 13}}) {
    shell::HttpRequest request;
    request.url = testsupport::trusted_url(c.path);
    const Fetched f = fetch(request);
    ASSERT_TRUE(f.head) << c.path << ": " << f.head.message();
    EXPECT_EQ(f.head->status, 200) << c.path;
    ASSERT_TRUE(f.head_seen) << c.path;
    EXPECT_EQ(f.head_seen->content_length, c.length) << c.path;
    EXPECT_EQ(f.body, pattern(c.size)) << c.path;
  }
}

TEST(WinHttpClient, SendsTheCallersHeaders) {
  shell::HttpRequest request;
  request.url = testsupport::trusted_url("/headers");
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "Tester/1.2.3"}};
  const Fetched f = fetch(request);
  ASSERT_TRUE(f.head) << f.head.message();
  EXPECT_EQ(std::string(f.body.begin(), f.body.end()), "Tester/1.2.3\napplication/json\n");
}

TEST(WinHttpClient, RefusalsNameWhatIsWrong) {
  const std::string port = testsupport::env("TARVOK_TEST_HTTPS_PORT");
  struct Case {
    std::string url;
    std::uint64_t cap;
    std::string expected;
    std::vector<std::pair<std::string, std::string>> headers{};
  };
  const std::uint64_t cap = 1000;
  for (const Case& c : std::vector<Case>{
           {"http://localhost:" + port + "/bytes/10", cap, "only https addresses are followed"},
           {testsupport::trusted_url("/to?u=http://localhost:" + port + "/bytes/10"), cap,
            "only https addresses are followed"},
           {testsupport::trusted_url("/hops/6"), cap, "more than 5 redirects"},
           {testsupport::trusted_url("/bytes/1001"), cap, "larger than the limit of 1000 bytes"},
           {testsupport::trusted_url("/chunked/1001"), cap, "larger than the limit of 1000 bytes"},
           {testsupport::trusted_url("/status/404"), cap, "answered with HTTP status 404"},
           {testsupport::trusted_url("/status/500"), cap, "answered with HTTP status 500"},
           {"https://localhost:" + testsupport::env("TARVOK_TEST_UNTRUSTED_PORT") + "/bytes/10",
            cap, "certificate is not accepted"},
           {"https://localhost:1/bytes/10", cap, "failed"},
           {testsupport::trusted_url("/bytes/10"),
            cap,
            "line break",
            {{"X-Test", "a\r\nInjected: yes"}}},
       }) {
    shell::HttpRequest request;
    request.url = c.url;
    request.max_body_bytes = c.cap;
    request.headers = c.headers;
    const Fetched f = fetch(request);
    ASSERT_FALSE(f.head) << c.url;
    EXPECT_NE(f.head.message().find(c.expected), std::string::npos)
        << c.url << ": " << f.head.message();
    EXPECT_LE(f.body.size(), cap) << c.url;
  }
}

TEST(WinHttpClient, AStalledTransferEnds) {
  shell::HttpRequest request;
  request.url = testsupport::trusted_url("/stall");
  request.low_speed_time = std::chrono::seconds(2);
  const Fetched f = fetch(request);
  ASSERT_FALSE(f.head);
  EXPECT_NE(f.head.message().find("stalled"), std::string::npos) << f.head.message();
  EXPECT_EQ(f.body, pattern(10));
}

TEST(WinHttpClient, TheWholeExchangeHasItsDeadline) {
  shell::HttpRequest request;
  request.url = testsupport::trusted_url("/slow/100000");
  request.timeout = std::chrono::milliseconds(1500);
  const Fetched f = fetch(request);
  ASSERT_FALSE(f.head);
  EXPECT_NE(f.head.message().find("took longer than 1500 ms"), std::string::npos)
      << f.head.message();
}

TEST(WinHttpClient, CancelEndsATransferThatTheServerHoldsUp) {
  shell::HttpRequest request;
  request.url = testsupport::trusted_url("/stall");
  request.low_speed_time = std::chrono::seconds(600);
  std::atomic<bool> cancel{false};
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!started.load() && !done.load()) Sleep(10);
    cancel.store(true);
  });
  const Fetched f = fetch(request, cancel, [&] { started.store(true); });
  done.store(true);
  canceller.join();
  ASSERT_FALSE(f.head);
  EXPECT_EQ(f.head.message(), "the transfer was cancelled");
}

TEST(WinHttpClient, TheReceiversRefusalEndsTheTransfer) {
  shell::HttpRequest request;
  request.url = testsupport::trusted_url("/bytes/5000");
  shell::HttpReceiver receiver;
  receiver.head = [](const shell::HttpHead&) -> shell::Result<void> {
    return shell::make_error("not wanted");
  };
  std::atomic<bool> cancel{false};
  auto head = shell::make_http_client()->get(request, receiver, cancel);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.message(), "not wanted");
}

}  // namespace
