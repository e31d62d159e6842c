// The single-instance transport on Windows: the first process creates the Local\ mutex named
// from the identifier (one per user session) and serves a named pipe whose name carries the
// user's SID and whose security descriptor admits that user alone; a later process checks that
// the pipe's server runs as the same user, hands over its message and ends.
#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "single_instance_transport.hpp"

namespace shell {
namespace {

constexpr size_t kMaxMessage = kMaxHandoffBytes;

constexpr auto kAcquireDeadline = std::chrono::seconds(10);

std::wstring widen_name(std::string_view identifier) {
  // Kernel object names must not contain '\'; keep a conservative alphabet.
  std::wstring out;
  for (char c : identifier) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    out += plain ? static_cast<wchar_t>(c) : L'_';
  }
  return out;
}

// The user of a process token, as an owned SID copy.
std::vector<BYTE> token_user(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
  std::vector<BYTE> sid(GetLengthSid(user->User.Sid));
  CopySid(static_cast<DWORD>(sid.size()), sid.data(), user->User.Sid);
  return sid;
}

std::vector<BYTE> process_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  auto sid = token_user(token);
  CloseHandle(token);
  return sid;
}

std::wstring sid_text(std::vector<BYTE>& sid) {
  LPWSTR text = nullptr;
  if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text)) return {};
  std::wstring out(text);
  LocalFree(text);
  return out;
}

// A pipe instance that only this process's user may open, from this machine only.
HANDLE create_pipe(const std::wstring& name, bool first) {
  auto sid = process_user(GetCurrentProcess());
  const std::wstring sddl = L"D:P(A;;GA;;;" + sid_text(sid) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  DWORD open_mode = PIPE_ACCESS_DUPLEX;
  // A pipe of that name made by anyone else first is never served (nor trusted).
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE pipe =
      CreateNamedPipeW(name.c_str(), open_mode,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes);
  LocalFree(descriptor);
  return pipe;
}

bool read_all(HANDLE h, void* data, DWORD size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(h, p, size, &got, nullptr) || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

bool write_all(HANDLE h, const void* data, DWORD size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD put = 0;
    if (!WriteFile(h, p, size, &put, nullptr) || put == 0) return false;
    p += put;
    size -= put;
  }
  return true;
}

enum class Sent { Done, NoServer, Refused };

// Hands message to the running instance; NoServer while it has not opened its pipe yet.
Sent send_message(const std::wstring& pipe_name, std::string_view message) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 20; ++attempt) {
    pipe = CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    if (GetLastError() != ERROR_PIPE_BUSY) return Sent::NoServer;
    WaitNamedPipeW(pipe_name.c_str(), 500);
  }
  if (pipe == INVALID_HANDLE_VALUE) return Sent::NoServer;
  // The server must run as this user: the pipe name alone could have been taken by anyone.
  ULONG server_pid = 0;
  bool trusted = false;
  if (GetNamedPipeServerProcessId(pipe, &server_pid)) {
    if (HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid)) {
      auto theirs = process_user(server);
      auto ours = process_user(GetCurrentProcess());
      trusted = !theirs.empty() && !ours.empty() && EqualSid(theirs.data(), ours.data());
      CloseHandle(server);
    }
  }
  if (!trusted) {
    CloseHandle(pipe);
    return Sent::Refused;
  }
  const auto size = static_cast<std::uint32_t>(message.size());
  const unsigned char header[4] = {
      static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
      static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  char ack = 0;
  const bool ok = write_all(pipe, header, 4) && write_all(pipe, message.data(), size) &&
                  read_all(pipe, &ack, 1) && ack == 1;
  CloseHandle(pipe);
  return ok ? Sent::Done : Sent::NoServer;
}

std::wstring mutex_name(std::string_view identifier) {
  return L"Local\\" + widen_name(identifier) + L".instance";
}

Result<std::wstring> pipe_name(std::string_view identifier) {
  auto sid = process_user(GetCurrentProcess());
  const std::wstring user = sid_text(sid);
  if (user.empty()) return make_error("single instance: the user's identity is unavailable");
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + widen_name(identifier) + L"." + user + L"." + std::to_wstring(session);
}

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += static_cast<char>(c < 0x80 ? c : '?');
  return out;
}

}  // namespace

struct SingleInstance::Server {
  HANDLE mutex = nullptr;
  HANDLE first_pipe = INVALID_HANDLE_VALUE;
  std::wstring pipe;
  std::function<void(Handoff)> on_handoff;
  std::atomic<bool> stopping{false};
  std::atomic<bool> done{false};
  std::thread thread;

  void serve() {
    HANDLE handle = first_pipe;
    first_pipe = INVALID_HANDLE_VALUE;
    while (!stopping) {
      if (handle == INVALID_HANDLE_VALUE) handle = create_pipe(pipe, false);
      if (handle == INVALID_HANDLE_VALUE) return;
      const bool connected =
          ConnectNamedPipe(handle, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
      if (connected && !stopping) {
        unsigned char header[4];
        if (read_all(handle, header, 4)) {
          const std::uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) |
                                     (static_cast<std::uint32_t>(header[3]) << 24);
          std::string body(size <= kMaxMessage ? size : 0, '\0');
          if (size <= kMaxMessage && read_all(handle, body.data(), size)) {
            const char ack = 1;
            write_all(handle, &ack, 1);
            FlushFileBuffers(handle);
            // A message that does not decode is dropped: it changes nothing here.
            if (auto handoff = decode_handoff(body); handoff && on_handoff) {
              on_handoff(std::move(*handoff));
            }
          }
        }
      }
      DisconnectNamedPipe(handle);
      CloseHandle(handle);
      handle = INVALID_HANDLE_VALUE;
    }
  }
};

Result<std::string> SingleInstance::socket_path_for(std::string_view identifier) {
  auto pipe = pipe_name(identifier);
  if (!pipe) return pipe.error();
  return narrow(*pipe);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    std::string_view identifier, const std::vector<std::string>& args, const std::string& cwd,
    Role& role) {
  auto pipe = pipe_name(identifier);
  if (!pipe) return pipe.error();
  const std::wstring mutex = mutex_name(identifier);
  std::optional<std::string> message;
  const auto deadline = std::chrono::steady_clock::now() + kAcquireDeadline;
  for (;;) {
    HANDLE m = CreateMutexW(nullptr, FALSE, mutex.c_str());
    if (m == nullptr) {
      return make_error("single instance: the mutex cannot be created (error " +
                        std::to_string(GetLastError()) + ")");
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      HANDLE first = create_pipe(*pipe, true);
      if (first == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(m);
        return make_error("single instance: the pipe cannot be created (error " +
                          std::to_string(error) + ")");
      }
      role = Role::Primary;
      auto server = std::make_unique<Server>();
      server->mutex = m;
      server->first_pipe = first;
      server->pipe = *pipe;
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(server)));
    }
    CloseHandle(m);
    if (!message) {
      auto encoded = encode_handoff(Handoff{args, cwd});
      if (!encoded) return encoded.error();
      message = std::move(*encoded);
    }
    switch (send_message(*pipe, *message)) {
      case Sent::Done:
        role = Role::Secondary;
        return std::unique_ptr<SingleInstance>();
      case Sent::Refused:
        return make_error("single instance: the running instance's pipe belongs to another user");
      case Sent::NoServer:
        break;  // it is starting, or it just ended: try again
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return make_error("single instance: the running instance does not answer");
    }
    Sleep(20);
  }
}

SingleInstance::SingleInstance(std::unique_ptr<Server> server) : server_(std::move(server)) {}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::attach(std::function<void(Handoff)> on_handoff) {
  server_->on_handoff = std::move(on_handoff);
  Server* server = server_.get();
  server_->thread = std::thread([server] {
    server->serve();
    server->done = true;
  });
}

void SingleInstance::release() {
  if (!server_) return;
  if (server_->thread.joinable()) {
    server_->stopping = true;
    // Wakes the serving thread from ConnectNamedPipe. Between two pipe instances there is none
    // to open, and a wake-up lost there would leave the thread waiting for good: keep trying
    // until it has left.
    while (!server_->done) {
      HANDLE self = CreateFileW(server_->pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
      if (self != INVALID_HANDLE_VALUE) {
        CloseHandle(self);
      } else {
        Sleep(10);
      }
    }
    server_->thread.join();
  }
  if (server_->first_pipe != INVALID_HANDLE_VALUE) CloseHandle(server_->first_pipe);
  server_->first_pipe = INVALID_HANDLE_VALUE;
  if (server_->mutex != nullptr) CloseHandle(server_->mutex);
  server_->mutex = nullptr;
}

}  // namespace shell
