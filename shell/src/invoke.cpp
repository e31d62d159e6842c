#include "shell/invoke.hpp"

#include <utility>

namespace shell {
namespace {

// What the page receives when a handler lets go of a call without answering it, for example a
// task that ended on a violated invariant.
constexpr const char* kUnanswered = "command ended without an answer";

// Texts from a page are valid UTF-8 after parsing, but an error text may be built from other
// bytes: replace what cannot be encoded rather than fail while answering.
std::string to_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

InvokeResolver::InvokeResolver(Sink sink) : sink_(std::move(sink)) {}

InvokeResolver::InvokeResolver(InvokeResolver&& other) noexcept
    : sink_(std::exchange(other.sink_, nullptr)) {}

InvokeResolver& InvokeResolver::operator=(InvokeResolver&& other) noexcept {
  if (this != &other) {
    if (sink_) std::exchange(sink_, nullptr)(false, to_text(Json(kUnanswered)));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

InvokeResolver::~InvokeResolver() {
  if (sink_) std::exchange(sink_, nullptr)(false, to_text(Json(kUnanswered)));
}

void InvokeResolver::resolve(const Json& value) {
  if (sink_) std::exchange(sink_, nullptr)(true, to_text(value));
}

void InvokeResolver::resolve_text(std::string json_text) {
  if (sink_) std::exchange(sink_, nullptr)(true, std::move(json_text));
}

void InvokeResolver::reject(const Json& error) {
  if (sink_) std::exchange(sink_, nullptr)(false, to_text(error));
}

}  // namespace shell
