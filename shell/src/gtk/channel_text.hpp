// Texts crossing between the page channel and the JavaScript engine, each copied once: a relay
// message read as UTF-8 bytes with their length, an answer made a string of the engine straight
// from the core's bytes; and the same texts as bytes ("ay") in the user messages between the UI
// process and the channel's web-process module.
#pragma once

#include <jsc/jsc.h>

#include <optional>
#include <string_view>

namespace shell::gtk {

// The UTF-8 text of a string message; owns the engine's bytes. A NUL inside is kept.
class ChannelText {
 public:
  // nullopt when the message is not a string.
  static std::optional<ChannelText> read(JSCValue* message);
  ChannelText(ChannelText&& other) noexcept;
  ChannelText& operator=(ChannelText&&) = delete;
  ChannelText(const ChannelText&) = delete;
  ChannelText& operator=(const ChannelText&) = delete;
  ~ChannelText();

  std::string_view view() const { return view_; }
  // The same bytes, to pass on without a copy; never null.
  GBytes* bytes() const { return bytes_; }

 private:
  explicit ChannelText(GBytes* bytes);
  GBytes* bytes_;
  std::string_view view_;
};

// A string of the engine holding text (UTF-8, NULs kept); the caller owns the reference.
JSCValue* channel_string(JSCContext* js, std::string_view text);

// A text as a user message's bytes (floating, as the message takes it), and back: nullopt when
// the parameters are not bytes. The view lives as long as the parameters.
GVariant* channel_bytes(std::string_view text);
std::optional<std::string_view> read_channel_bytes(GVariant* params);

}  // namespace shell::gtk
