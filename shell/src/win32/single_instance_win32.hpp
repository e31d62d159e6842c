// One running instance per user, session and application identifier on Windows. The first
// process creates the Local\ mutex named from the identifier and serves a named pipe that only
// its own user can open; a later process hands its message to it over that pipe and ends.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "shell/result.hpp"

namespace shell::win32 {

inline constexpr size_t kMaxHandoffMessage = 64 * 1024;

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };
  // Primary: the returned object holds the mutex and serves the pipe. Secondary: message (at
  // most kMaxHandoffMessage bytes) was received by the running instance and the result holds
  // nullptr. An error when neither could be done within a few seconds.
  static Result<std::unique_ptr<SingleInstance>> acquire(std::string_view identifier,
                                                         std::string_view message, Role& role);
  // The names used for an identifier: "Local\<id>.instance" and "\\.\pipe\<id>.<user SID>".
  static std::wstring mutex_name(std::string_view identifier);
  static Result<std::wstring> pipe_name(std::string_view identifier);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Serves hand-overs: on_message runs on the serving thread, once per complete message.
  void attach(std::function<void(std::string)> on_message);
  // Stops serving and closes the mutex, so that a new process can become the first.
  void release();

 private:
  SingleInstance(void* mutex, std::wstring pipe);
  void serve();

  void* mutex_;
  std::wstring pipe_;
  std::function<void(std::string)> on_message_;
  std::atomic<bool> stopping_{false};
  std::thread server_;
  void* first_pipe_ = nullptr;
};

}  // namespace shell::win32
