#include "single_instance_win32.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <sddl.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace shell::win32 {
namespace {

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

}  // namespace

std::wstring SingleInstance::mutex_name(std::string_view identifier) {
  return L"Local\\" + widen_name(identifier) + L".instance";
}

Result<std::wstring> SingleInstance::pipe_name(std::string_view identifier) {
  auto sid = process_user(GetCurrentProcess());
  const std::wstring user = sid_text(sid);
  if (user.empty()) return make_error("single instance: the user's identity is unavailable");
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + widen_name(identifier) + L"." + user + L"." + std::to_wstring(session);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::string_view identifier,
                                                                std::string_view message,
                                                                Role& role) {
  if (message.size() > kMaxHandoffMessage)
    return make_error("single instance: hand-over too large");
  auto pipe = pipe_name(identifier);
  if (!pipe) return pipe.error();
  const std::wstring mutex = mutex_name(identifier);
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
      std::unique_ptr<SingleInstance> instance(new SingleInstance(m, *pipe));
      instance->first_pipe_ = first;
      return instance;
    }
    CloseHandle(m);
    switch (send_message(*pipe, message)) {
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

SingleInstance::SingleInstance(void* mutex, std::wstring pipe)
    : mutex_(mutex), pipe_(std::move(pipe)) {}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::attach(std::function<void(std::string)> on_message) {
  on_message_ = std::move(on_message);
  server_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  HANDLE pipe = static_cast<HANDLE>(first_pipe_);
  first_pipe_ = nullptr;
  while (!stopping_) {
    if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE) pipe = create_pipe(pipe_, false);
    if (pipe == INVALID_HANDLE_VALUE) return;
    const bool connected =
        ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (connected && !stopping_) {
      unsigned char header[4];
      if (read_all(pipe, header, 4)) {
        const std::uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) |
                                   (static_cast<std::uint32_t>(header[3]) << 24);
        std::string body(size <= kMaxHandoffMessage ? size : 0, '\0');
        if (size <= kMaxHandoffMessage && read_all(pipe, body.data(), size)) {
          const char ack = 1;
          write_all(pipe, &ack, 1);
          FlushFileBuffers(pipe);
          if (on_message_) on_message_(std::move(body));
        }
      }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    pipe = nullptr;
  }
}

void SingleInstance::release() {
  if (server_.joinable()) {
    stopping_ = true;
    // Wakes the serving thread from ConnectNamedPipe.
    HANDLE self = CreateFileW(pipe_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (self != INVALID_HANDLE_VALUE) CloseHandle(self);
    server_.join();
  }
  if (first_pipe_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(first_pipe_));
    first_pipe_ = nullptr;
  }
  if (mutex_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(mutex_));
    mutex_ = nullptr;
  }
}

}  // namespace shell::win32
