// One command call of a page, as the shell hands it to a handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/access.hpp"
#include "shell/json.hpp"

namespace shell {

class AppHandle;

// What the page sent as arguments: a JSON value (normally an object) or raw bytes.
using InvokePayload = std::variant<Json, std::vector<std::uint8_t>>;

// The answer channel of one call. It answers at most once; a channel dropped without an answer
// rejects the call, so a page never waits forever.
class InvokeResolver {
 public:
  // ok = true: the page's promise resolves with the value; false: it rejects with it. The value
  // arrives as compact JSON text, so a command controls the order of its members.
  using Sink = std::function<void(bool ok, std::string json_text)>;

  InvokeResolver() = default;
  explicit InvokeResolver(Sink sink);
  InvokeResolver(InvokeResolver&& other) noexcept;
  InvokeResolver& operator=(InvokeResolver&& other) noexcept;
  InvokeResolver(const InvokeResolver&) = delete;
  InvokeResolver& operator=(const InvokeResolver&) = delete;
  ~InvokeResolver();

  void resolve(const Json& value);
  void resolve_text(std::string json_text);
  void reject(const Json& error);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

struct Invoke {
  std::string command;
  InvokePayload payload;
  std::string window_label;
  std::string webview_label;
  AdmittedCall grant;
  InvokeResolver resolver;
  AppHandle* app = nullptr;
  // The document that made the call (0: none); its channels and resources belong to it.
  std::uint64_t page = 0;
  // Whether that document is one of the local pages (the embedded assets) rather than remote.
  bool local_page = false;
};

// A handler takes the call by reference. Answering true means it took the call over (it answers
// through the resolver, now or later, possibly after moving the record into a task); false leaves
// the record untouched so that the shell can answer "Command <name> not found".
using InvokeHandler = std::function<bool(Invoke& call)>;

}  // namespace shell
