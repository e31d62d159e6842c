// Downloads through the loopback HTTPS server, each refusal leaving the installed program as it
// was.
#include "updater/artifact_download.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_ca.hpp"
#include "unit/updater/signing_key.hpp"
#include "updater/http_client_testing.hpp"
#include "updater/update_installer.hpp"

namespace {

using testsupport::TestConnection;
using testsupport::TestRequest;

// A port nothing listens on.
int closed_port() {
  // Stopping the server frees the port it had bound, so a later connection to that port finds no
  // listener.
  testsupport::TestServer s;
  const int port = s.port();
  s.stop();
  return port;
}

// Each test gets a fresh temporary directory holding a throwaway CA, an HTTPS server using its
// certificate, two minisign keys, a signed 300000-byte artifact and an old program file to be
// replaced.
class ArtifactDownload : public ::testing::Test {
 protected:
  // The order matters. The CA must exist before the server that uses its certificate, and the
  // artifact must be on disk before the minisign command can sign it.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ca_ = testsupport::make_throwaway_ca(dir_.path());
    ASSERT_TRUE(ca_.ok) << "openssl failed";
    server_ = std::make_unique<testsupport::TestServer>(ca_.server_cert, ca_.server_key);
    ASSERT_TRUE(server_->ok());
    key_ = testsupport::make_signing_key(dir_.path(), "update");
    other_ = testsupport::make_signing_key(dir_.path(), "other");
    ASSERT_FALSE(key_.public_text.empty() || other_.public_text.empty());
    artifact_.resize(300000);
    // i * 7 cast to char wraps modulo 256, which gives a varied byte pattern. For example, i = 37
    // gives 259, which is stored as 3.
    for (std::size_t i = 0; i < artifact_.size(); ++i) artifact_[i] = static_cast<char>(i * 7);
    testsupport::write_file(dir_ / "artifact", artifact_);
    // The trusted comment is signed as well. The "altered trusted comment" case below changes
    // timestamp:1 in this text to timestamp:2.
    signature_ = key_.sign(dir_ / "artifact", "timestamp:1 file:tarvok");
    ASSERT_FALSE(signature_.empty());
    program_ = dir_ / "tarvok";
    testsupport::write_file(program_, "old program");
    // VerifiesThenReplacesTheProgram checks this mode after the install, which shows that the
    // replacement keeps the old file's permission bits.
    chmod(program_.c_str(), 0751);
    // This client trusts the throwaway CA, so the loopback server's certificate passes. The client
    // built by make_http_client later does not.
    client_ = shell::make_http_client_trusting(ca_.ca_cert);
  }

  void serve(const std::string& path, std::string body) {
    // The body is captured by value, so the route keeps its own copy for as long as the server
    // serves it.
    server_->route(path, [body](const TestRequest&, TestConnection& c) { c.respond(200, body); });
  }

  // Records the result of download plus install, the names of the Started and Finished events in
  // order, and the sum of all progress chunk sizes.
  struct Outcome {
    shell::Result<void> result;
    std::vector<std::string> events;
    std::uint64_t progress_bytes = 0;
  };

  // Downloads url with signature and installs what verifies over the program.
  Outcome fetch_and_install(const std::string& url, const std::string& signature,
                            shell::HttpRequest request = {}) {
    request.url = url;
    Outcome out{shell::Result<void>(), {}, 0};
    auto key = shell::read_minisign_public_key(key_.public_text);
    // A bad public key stops the call before any request is sent.
    if (!key) return {key.error(), {}, 0};
    shell::DownloadEvents events;
    // The callbacks capture out by reference. That is valid because they run inside
    // download_verified_artifact, before this function returns.
    events.started = [&](std::optional<std::uint64_t> length) {
      out.events.push_back("Started " + (length ? std::to_string(*length) : "null"));
    };
    events.progress = [&](std::size_t n) { out.progress_bytes += n; };
    events.finished = [&] { out.events.push_back("Finished"); };
    // cancel_ is shared by every call on the fixture. Only UntrustedCertificateAndCancellation
    // sets it.
    auto bytes =
        shell::download_verified_artifact(*client_, request, *key, signature, events, cancel_);
    // A download or verification failure returns before any replacer is made, so a refused case
    // cannot touch the program file.
    if (!bytes) {
      out.result = bytes.error();
      return out;
    }
    // Only bytes that download_verified_artifact returned as verified reach the installer.
    out.result = shell::make_executable_replacer(program_)->install(*bytes);
    return out;
  }

  testsupport::TempDir dir_{"keel-download"};
  testsupport::ThrowawayCa ca_;
  std::unique_ptr<testsupport::TestServer> server_;
  testsupport::SigningKey key_;
  testsupport::SigningKey other_;
  std::string artifact_;
  std::string signature_;
  std::string program_;
  std::unique_ptr<shell::HttpClient> client_;
  std::atomic<bool> cancel_{false};
};

TEST_F(ArtifactDownload, VerifiesThenReplacesTheProgram) {
  serve("/tarvok", artifact_);
  server_->route("/moved", [this](const TestRequest&, TestConnection& c) {
    // The download starts at /moved, which redirects to /tarvok. That is why the server sees two
    // requests.
    c.respond(302, "", "Location: " + server_->url("/tarvok") + "\r\n");
  });
  shell::HttpRequest request;
  // The headers are checked on seen[1], the request after the redirect, which shows that the
  // redirect carries them along.
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", "Tarvok/0.2.12"}};
  auto out = fetch_and_install(server_->url("/moved"), signature_, request);
  ASSERT_TRUE(out.result.ok()) << out.result.message();
  EXPECT_EQ(out.events,
            (std::vector<std::string>{"Started " + std::to_string(artifact_.size()), "Finished"}));
  EXPECT_EQ(out.progress_bytes, artifact_.size());
  EXPECT_EQ(testsupport::read_file(program_), artifact_);
  struct stat st {};
  ASSERT_EQ(stat(program_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0751u);
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].headers.at("user-agent"), "Tarvok/0.2.12");
  EXPECT_EQ(seen[1].headers.at("accept"), "application/octet-stream");
  // Nothing is left beside the program.
  std::size_t entries = 0;
  // Counts the directory entries whose names begin with ".tarvok". The test expects none to remain
  // once the install succeeds.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    entries += e.path().filename().string().starts_with(".tarvok") ? 1 : 0;
  }
  EXPECT_EQ(entries, 0u);
}

TEST_F(ArtifactDownload, RefusalsKeepTheOldProgram) {
  std::string tampered = artifact_;
  // Flips one bit of one byte in the middle. The length stays the same, so only the signature
  // check can tell the bodies apart.
  tampered[1234] ^= 0x40;
  serve("/tarvok", artifact_);
  serve("/tampered", tampered);
  server_->route("/to-http", [](const TestRequest&, TestConnection& c) {
    // Points to plain http on loopback port 1. The case expects the https-only message, so the
    // scheme is refused rather than a connection tried.
    c.respond(302, "", "Location: http://127.0.0.1:1/tarvok\r\n");
  });
  server_->route("/loop", [this](const TestRequest&, TestConnection& c) {
    // Redirects to itself without end. The expected error only needs to mention a redirect.
    c.respond(302, "", "Location: " + server_->url("/loop") + "\r\n");
  });
  server_->route("/500", [](const TestRequest&, TestConnection& c) { c.respond(500, "oops"); });
  server_->route("/stall", [this](const TestRequest&, TestConnection& c) {
    // Declares the full length but sends only the first 1000 bytes, then holds the connection. It
    // stalls only if the write succeeded.
    if (c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(artifact_.size()) +
                "\r\n\r\n" + artifact_.substr(0, 1000))) {
      c.stall();
    }
  });
  server_->route("/short", [this](const TestRequest&, TestConnection& c) {
    // Sends 5000 bytes while declaring the full 300000.
    c.respond(200, artifact_.substr(0, 5000), {}, static_cast<long long>(artifact_.size()));
  });
  server_->route("/long", [this](const TestRequest&, TestConnection& c) {
    // Declares 1000 bytes fewer than it sends. The expected signature mismatch shows that the
    // bytes verified differ from the signed artifact.
    c.respond(200, artifact_, {}, static_cast<long long>(artifact_.size() - 1000));
  });
  server_->route("/unsized", [this](const TestRequest&, TestConnection& c) {
    // There is no Content-Length, so the body ends when the connection closes, and the cap can
    // only be enforced on the bytes as they arrive.
    c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + artifact_);
  });

  // The other key signs the same file with the default trusted comment.
  const std::string sig_by_other = other_.sign(dir_ / "artifact");
  std::string altered_comment = signature_;
  // 11 is the length of "timestamp:1". The swap is in place, so only the trusted comment differs
  // from the signed text.
  altered_comment.replace(altered_comment.find("timestamp:1"), 11, "timestamp:2");
  // Dropping the last 30 characters cuts into the end of the signature text.
  std::string truncated = signature_.substr(0, signature_.size() - 30);
  std::string garbled = signature_;
  // Puts '%', which is outside the Base64 alphabet, ten characters into the second line.
  garbled[garbled.find('\n') + 10] = '%';

  shell::HttpRequest capped;
  // 100000 is below the 300000-byte artifact, so both the sized and the unsized response go over
  // it.
  capped.max_body_bytes = 100000;
  shell::HttpRequest quick_stall;
  // A one-second low-speed limit lets the stall case fail quickly.
  quick_stall.low_speed_time = std::chrono::seconds(1);
  const std::string refused_url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/x";

  struct Case {
    const char* name;
    std::string path_or_url;
    std::string signature;
    shell::HttpRequest request;
    std::string error_part;
  };
  // Every case must fail with a message containing error_part and must leave the program reading
  // "old program".
  const Case cases[] = {
      {"tampered byte", "/tampered", signature_, {}, "does not match its signature"},
      {"another key", "/tarvok", sig_by_other, {}, "made with key"},
      {"altered trusted comment", "/tarvok", altered_comment, {}, "trusted comment"},
      {"garbled signature", "/tarvok", garbled, {}, "signature is unusable"},
      {"truncated signature", "/tarvok", truncated, {}, "signature is unusable"},
      {"404", "/missing", signature_, {}, "HTTP status 404"},
      {"500", "/500", signature_, {}, "HTTP status 500"},
      {"redirect to http", "/to-http", signature_, {}, "only https addresses are followed"},
      {"http address", "http://127.0.0.1:1/tarvok", signature_, {}, "only https"},
      {"redirect loop", "/loop", signature_, {}, "redirect"},
      {"connection refused", refused_url, signature_, {}, "could not be downloaded"},
      {"stall", "/stall", signature_, quick_stall, "stalled"},
      {"over the cap by length", "/tarvok", signature_, capped, "larger than the limit"},
      {"over the cap unsized", "/unsized", signature_, capped, "larger than the limit"},
      {"shorter than its length", "/short", signature_, {}, "could not be downloaded"},
      {"longer than its length", "/long", signature_, {}, "does not match its signature"},
  };
  for (const Case& c : cases) {
    // Entries that begin with "/" are paths on the test server. Any other entry is a whole address
    // used as it stands.
    const std::string url =
        c.path_or_url.starts_with("/") ? server_->url(c.path_or_url) : c.path_or_url;
    auto out = fetch_and_install(url, c.signature, c.request);
    ASSERT_FALSE(out.result.ok()) << c.name;
    EXPECT_NE(out.result.message().find(c.error_part), std::string::npos)
        << c.name << ": " << out.result.message();
    // This is checked after each case, so a refusal that still wrote to the program fails with
    // that case's name.
    EXPECT_EQ(testsupport::read_file(program_), "old program") << c.name;
  }
}

TEST_F(ArtifactDownload, UntrustedCertificateAndCancellation) {
  serve("/tarvok", artifact_);
  // The product's client trusts only the system's authorities.
  auto product = shell::make_http_client();
  std::atomic<bool> never{false};
  shell::HttpRequest request;
  request.url = server_->url("/tarvok");
  // The receiver is empty and the flag is never set. The only possible failure is the connection
  // to a server whose CA this client does not trust.
  auto r = product->get(request, {}, never);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("failed"), std::string::npos) << r.message();

  // Cancelling ends a transfer that is waiting for data.
  server_->route("/stall", [](const TestRequest&, TestConnection& c) {
    // Declares 100000 bytes, sends three, then holds the connection open, so the client is left
    // waiting for data.
    if (c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc")) c.stall();
  });
  std::thread canceller;
  shell::HttpReceiver receiver;
  // head runs once the response headers arrive. The flag is then set from another thread while the
  // transfer is waiting on the stalled body.
  receiver.head = [&](const shell::HttpHead&) -> shell::Result<void> {
    canceller = std::thread([&] { cancel_.store(true); });
    return {};
  };
  request.url = server_->url("/stall");
  auto cancelled = client_->get(request, receiver, cancel_);
  // The thread is joined before any assertion can return from the test, because destroying a
  // joinable std::thread terminates the process.
  canceller.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_NE(cancelled.message().find("cancelled"), std::string::npos) << cancelled.message();
}

TEST_F(ArtifactDownload, ProgramThatTheUserMayNotReplace) {
  // Run as another user than the directory's owner: root ignores permission bits.
  const std::string locked = dir_ / "locked";
  // A directory of its own lets the test make the program's parent unwritable without affecting
  // dir_.
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  const std::string program = locked + "/tarvok";
  testsupport::write_file(program, "old program");
  chmod(program.c_str(), 0755);
  // Opens dir_ to others so that a process running as a different user can reach locked.
  chmod(dir_.path().c_str(), 0755);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Only the forked child changes its user or permissions. The parent keeps its ids, so it can
  // restore the directory and clean up afterwards.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As root, the child switches to group and user 65534 before installing. Exit code 2 marks a
    // failed switch.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    // A non-root user owns locked, so it is made read-only. After the switch from root, locked is
    // owned by another user and is already unwritable.
    if (geteuid() != 0) chmod(locked.c_str(), 0555);
    const std::string bytes = "new program";
    // Exit code 3 marks a failure to stage the replacement bytes.
    auto staged = shell::StagedArtifact::create();
    if (!staged || !staged->append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size()))) {
      _exit(3);
    }
    auto r = shell::make_executable_replacer(program)->install(*staged);
    // The parent cannot see the child's result, so it is sent as text through the pipe: "ok" on
    // success, otherwise the error message.
    const std::string text = r.ok() ? "ok" : r.message();
    (void)!write(pipe_fds[1], text.data(), text.size());
    // _exit ends the child without running the test framework's teardown in that copy of the
    // process.
    _exit(0);
  }
  // The parent closes its write end, so the read loop ends once the child has exited and closed
  // its own.
  close(pipe_fds[1]);
  std::string message;
  char buf[512];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) message.append(buf, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Write permission is restored before any assertion, so the temporary directory can still be
  // removed.
  chmod(locked.c_str(), 0755);
  // Exit 0 means the child got as far as writing its message. Exit codes 2 and 3, or a crash, fail
  // the test here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The refusal must point the user to a package manager, and the old program must stay in place.
  EXPECT_NE(message.find("package manager"), std::string::npos) << message;
  EXPECT_EQ(testsupport::read_file(program), "old program");
}

}  // namespace
