// The single-instance socket and lock, in this process and in forked ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "single_instance_transport.hpp"

namespace {

using shell::decode_handoff;
using shell::encode_handoff;
using shell::Handoff;
using shell::SingleInstance;
using Role = SingleInstance::Role;
using namespace std::chrono_literals;

// Used both for the socket file name and in every acquire call, so all launches within a test
// compete for the same instance.
constexpr const char* kId = "org.keel.test";

// The hand-overs a primary served, from its serving thread.
class Inbox {
 public:
  // The returned callable keeps a pointer to this Inbox, appends each hand-over under the mutex
  // and wakes any wait_for.
  std::function<void(Handoff)> handler() {
    return [this](Handoff h) {
      std::lock_guard lock(mutex_);
      got_.push_back(std::move(h));
      arrived_.notify_all();
    };
  }
  // True once count hand-overs arrived, false after limit.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate form also counts hand-overs that arrived before the wait began, and it ignores
    // spurious wakeups.
    return arrived_.wait_for(lock, limit, [&] { return got_.size() >= count; });
  }
  std::vector<Handoff> all() {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Handoff> got_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place and creates the directory with owner-only permissions,
    // giving each test its own runtime directory.
    std::string tmpl = (std::filesystem::temp_directory_path() / "keel-si-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Points the runtime directory at the fresh one, so socket_path below names the place where
    // acquire puts the socket.
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing in TearDown.
    std::filesystem::remove_all(dir_, ec);
  }

  // Returns null when acquire fails, after recording the failure, so callers must ASSERT on the
  // result.
  static std::unique_ptr<SingleInstance> primary() {
    Role role{};
    auto r = SingleInstance::acquire(kId, {"prog"}, "/", role);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
    EXPECT_EQ(role, Role::Primary);
    return r.ok() ? std::move(*r) : nullptr;
  }
  // Only the role is returned; any instance object that acquire produced is destroyed when r goes
  // out of scope.
  static Role launch(const std::vector<std::string>& args, const std::string& cwd) {
    Role role{};
    auto r = SingleInstance::acquire(kId, args, cwd, role);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
    return role;
  }
  std::string socket_path() const { return dir_ + "/" + kId + ".sock"; }
  // A raw connection to the primary's socket.
  int raw_connect() const {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = socket_path();
    // Copies the terminating NUL as well, so the path plus its terminator must fit in sun_path.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  std::string dir_;
};

TEST(HandoffMessage, RoundTrips) {
  // Covers no arguments, an empty directory, empty and non-UTF-8 arguments, spaces, and 1000
  // arguments.
  const std::vector<Handoff> cases = {
      {{}, "/"},
      {{"tarvok"}, ""},
      {{"tarvok", "--flag", "with space", "", "\xff\xfe not utf-8", "ü"}, "/home/u/dir with space"},
      {std::vector<std::string>(1000, "x"), "/tmp"},
  };
  for (const auto& h : cases) {
    auto message = encode_handoff(h);
    ASSERT_TRUE(message.ok());
    auto back = decode_handoff(*message);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->args, h.args);
    EXPECT_EQ(back->cwd, h.cwd);
  }
}

TEST(HandoffMessage, RefusesWhatIsTooLargeToSend) {
  // One argument of exactly kMaxHandoffBytes, or exactly kMaxHandoffStrings empty arguments, is
  // already refused.
  for (const Handoff& h : {Handoff{{std::string(shell::kMaxHandoffBytes, 'a')}, "/"},
                           Handoff{std::vector<std::string>(shell::kMaxHandoffStrings, ""), "/"}}) {
    auto message = encode_handoff(h);
    ASSERT_FALSE(message.ok());
    EXPECT_NE(message.message().find("too large to hand over"), std::string::npos);
  }
}

TEST(HandoffMessage, RefusesMalformedMessages) {
  const std::string good = *encode_handoff({{"a", "bc"}, "/d"});
  // Overwrites the four bytes starting at at with v, least significant byte first.
  auto with_u32_at = [&](std::size_t at, std::uint32_t v) {
    std::string m = good;
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return m;
  };
  // As the case names indicate, the offsets used here follow the header layout: magic at 0, body
  // length at 4, string count at 8, and the first string's length at 12.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"header only, short", good.substr(0, 6)},
      {"wrong magic", "XSI\1" + good.substr(4)},
      {"truncated body", good.substr(0, good.size() - 1)},
      {"trailing byte", good + "x"},
      {"body length too large", with_u32_at(4, 0xffffffffu)},
      {"no strings at all", with_u32_at(8, 0)},
      {"more strings than sent", with_u32_at(8, 4)},
      {"string runs past the end", with_u32_at(12, 1000)},
      {"NUL inside an argument",
       [&] {
         std::string m = good;
         // The last byte of good belongs to its last string, so this plants a NUL inside a string
         // without changing any length.
         m[m.size() - 1] = '\0';
         return m;
       }()},
      {"random bytes", std::string("\x13\x37\x00\xff garbage \x01\x02", 16)},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_FALSE(decode_handoff(message).ok()) << name;
  }
}

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsAndDirectoryToTheFirst) {
  auto first = primary();
  ASSERT_TRUE(first);
  // Sent before the first one serves: it waits in the socket's queue.
  EXPECT_EQ(launch({"tarvok", "--open", "x y"}, "/var/tmp"), Role::Secondary);
  // attach starts serving, and the hand-over queued before it must still be delivered.
  Inbox inbox;
  first->attach(inbox.handler());
  ASSERT_TRUE(inbox.wait_for(1, 5s));
  EXPECT_EQ(inbox.all()[0].args, (std::vector<std::string>{"tarvok", "--open", "x y"}));
  EXPECT_EQ(inbox.all()[0].cwd, "/var/tmp");

  EXPECT_EQ(launch({"tarvok"}, "/"), Role::Secondary);
  ASSERT_TRUE(inbox.wait_for(2, 5s));
  EXPECT_EQ(inbox.all()[1].args, std::vector<std::string>{"tarvok"});

  struct stat st {};
  ASSERT_EQ(stat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The socket file has no permission bits for group or others.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(SingleInstanceTest, GarbageOnTheSocketIsDroppedAndServingGoesOn) {
  auto first = primary();
  ASSERT_TRUE(first);
  Inbox inbox;
  first->attach(inbox.handler());
  // Connects, sends the bytes if there are any, and closes, so the primary reaches end of stream
  // right after them.
  auto send_and_close = [&](const std::string& bytes) {
    int fd = raw_connect();
    if (!bytes.empty()) {
      ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    close(fd);
  };
  // Silent and kept open: must not hold up the others.
  int idle = raw_connect();
  // The payloads are nothing, plain text, a header with a huge body length and no body, the first
  // ten bytes of a real message, and one larger than any allowed message.
  send_and_close("");
  send_and_close("hello, primary");
  send_and_close(std::string("KSI\1\xff\xff\xff\x7f", 8));
  send_and_close(encode_handoff({{"a"}, "/"})->substr(0, 10));
  send_and_close(std::string(shell::kMaxHandoffBytes + 4096, 'z'));
  EXPECT_EQ(launch({"tarvok", "after garbage"}, "/"), Role::Secondary);
  ASSERT_TRUE(inbox.wait_for(1, 5s));
  EXPECT_EQ(inbox.all()[0].args, (std::vector<std::string>{"tarvok", "after garbage"}));
  // Give the garbage connections time to be read to their end: still one hand-over.
  EXPECT_FALSE(inbox.wait_for(2, 200ms));
  // Closed only at the end, so the launch above was served while this connection stayed open.
  close(idle);
}

TEST_F(SingleInstanceTest, IdlePeersNeverCostALaunchItsHandOver) {
  auto first = primary();
  ASSERT_TRUE(first);
  Inbox inbox;
  first->attach(inbox.handler());
  // Connected and silent: more than any fixed number the primary could serve at once.
  std::vector<int> idle;
  // 100 silent connections stay open for the whole test.
  for (int i = 0; i < 100; ++i) idle.push_back(raw_connect());
  constexpr int kLaunches = 16;
  std::vector<std::thread> launches;
  std::atomic<int> secondaries{0};
  for (int i = 0; i < kLaunches; ++i) {
    // Each launch runs on its own thread with a distinct argument, all racing against the idle
    // connections.
    launches.emplace_back([&, i] {
      Role role{};
      auto r = SingleInstance::acquire(kId, {"tarvok", std::to_string(i)}, "/", role);
      if (r.ok() && role == Role::Secondary) ++secondaries;
    });
  }
  for (auto& t : launches) t.join();
  // All 16 launches must become secondaries, and all 16 hand-overs must reach the primary within
  // 10 s.
  EXPECT_EQ(secondaries, kLaunches);
  EXPECT_TRUE(inbox.wait_for(kLaunches, 10s)) << inbox.all().size() << " served";
  for (int fd : idle) close(fd);
}

TEST_F(SingleInstanceTest, AFirstLaunchStartsWhateverTheSizeOfItsArguments) {
  // Too large to hand over, which only a second launch has to.
  const std::vector<std::string> args(3, std::string(shell::kMaxHandoffBytes, 'a'));
  Role role{};
  // Three arguments, each of kMaxHandoffBytes; a first launch only takes the instance and sends
  // nothing, so it succeeds.
  auto first = SingleInstance::acquire(kId, args, "/", role);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(role, Role::Primary);
  Role second_role{};
  auto second = SingleInstance::acquire(kId, args, "/", second_role);
  // The second launch would have to hand the arguments over, so acquire itself fails instead of
  // returning a secondary.
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.message().find("too large to hand over to the running instance"),
            std::string::npos);
}

TEST_F(SingleInstanceTest, StaleSocketOfAKilledPrimaryIsReplaced) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child takes the instance, reports 'P' or 'x' through the pipe, and then waits for a
  // signal.
  if (pid == 0) {
    Role role{};
    auto r = SingleInstance::acquire(kId, {"crashing"}, "/", role);
    char c = r.ok() && role == Role::Primary ? 'P' : 'x';
    (void)!write(ready[1], &c, 1);
    pause();
    // _exit skips the test framework's exit handlers in the forked copy.
    _exit(0);
  }
  // With the parent's write end closed, read returns 0 instead of blocking if the child dies
  // before writing.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'P');
  // SIGKILL runs no cleanup, so the socket file stays behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(socket_path()));  // left behind

  // The next acquire must take over despite the leftover file and then serve a launch.
  auto next = primary();
  ASSERT_TRUE(next);
  Inbox inbox;
  next->attach(inbox.handler());
  EXPECT_EQ(launch({"tarvok"}, "/"), Role::Secondary);
  EXPECT_TRUE(inbox.wait_for(1, 5s));
}

TEST_F(SingleInstanceTest, SimultaneousFirstLaunchesEndWithOnePrimary) {
  constexpr int kLaunches = 8;
  int go[2], results[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(results), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kLaunches; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      (void)!read(go[0], &c, 1);  // all start together when the pipe closes
      Role role{};
      auto r = SingleInstance::acquire(kId, {"tarvok"}, "/", role);
      // 'E' marks an acquire error, 'P' the primary and 'S' a secondary.
      c = !r.ok() ? 'E' : role == Role::Primary ? 'P' : 'S';
      (void)!write(results[1], &c, 1);
      if (c == 'P') pause();  // a primary keeps running
      _exit(0);
    }
    pids.push_back(pid);
  }
  // Closing both ends of go gives every child end of file at the same moment, which releases them
  // together.
  close(go[0]);
  close(go[1]);
  // The parent drops its write end of results, so only the children hold it.
  close(results[1]);
  std::string outcome;
  char c;
  while (outcome.size() < kLaunches && read(results[0], &c, 1) == 1) outcome += c;
  close(results[0]);
  // The primary is still paused; SIGKILL ends it and any other child that is left, and waitpid
  // reaps each one.
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  // Exactly one primary and seven secondaries means no launch failed.
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), 'P'), 1) << outcome;
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), 'S'), kLaunches - 1) << outcome;
}

TEST_F(SingleInstanceTest, ReleaseLetsTheNextProcessBecomePrimary) {
  auto first = primary();
  ASSERT_TRUE(first);
  // release removes the socket file, so the next acquire finds no running instance.
  first->release();
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  auto second = primary();
  EXPECT_TRUE(second);
}

TEST_F(SingleInstanceTest, UnsafeRuntimeDirectoriesAreNotUsed) {
  // Group- or world-writable, or reached through a symlink: someone else could plant a socket.
  std::string open_dir = dir_ + "/open";
  std::filesystem::create_directory(open_dir);
  // Mode 0777 makes the directory group- and world-writable.
  chmod(open_dir.c_str(), 0777);
  std::string link = dir_ + "/link";
  std::filesystem::create_directory_symlink(dir_, link);
  for (const std::string& candidate : {open_dir, link, std::string("relative/dir")}) {
    setenv("XDG_RUNTIME_DIR", candidate.c_str(), 1);
    auto path = SingleInstance::socket_path_for(kId);
    ASSERT_TRUE(path.ok()) << path.message();
    // No rejected candidate may be a prefix of the chosen path; the fallback lies under /tmp
    // instead.
    EXPECT_EQ(path->rfind(candidate, 0), std::string::npos) << candidate << " -> " << *path;
    EXPECT_EQ(path->rfind("/tmp/keel-", 0), 0u) << *path;
  }
}

TEST_F(SingleInstanceTest, IdentifiersThatCannotNameAFileAreRefused) {
  // Empty, containing a slash or "..", starting with a dot, or containing a space: acquire refuses
  // each of these.
  for (const char* id : {"", "../evil", "a/b", ".hidden", "with space"}) {
    Role role{};
    EXPECT_FALSE(SingleInstance::acquire(id, {}, "/", role).ok()) << id;
  }
}

}  // namespace
