/*
 * Handles the byte forms of channel texts. ChannelText holds a reference to the engine's UTF-8
 * bytes of a string value, together with a view over them. The free functions turn a view into an
 * engine string or a byte-array variant, and read such a variant back as a view. A view never owns
 * its data: it lives as long as its ChannelText or its variant.
 */
#include "channel_text.hpp"

#include <utility>

namespace shell::gtk {

std::optional<ChannelText> ChannelText::read(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::nullopt;
  return ChannelText(jsc_value_to_string_as_bytes(message));
}

ChannelText::ChannelText(GBytes* bytes)
    : bytes_(bytes != nullptr ? bytes : g_bytes_new(nullptr, 0)) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
  if (data != nullptr) view_ = std::string_view(data, size);
}

ChannelText::ChannelText(ChannelText&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), view_(std::exchange(other.view_, {})) {}

ChannelText::~ChannelText() {
  if (bytes_ != nullptr) g_bytes_unref(bytes_);
}

JSCValue* channel_string(JSCContext* js, std::string_view text) {
  // The engine copies the bytes into its string before this returns: they need not outlive it.
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  return value;
}

GVariant* channel_bytes(std::string_view text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

std::optional<std::string_view> read_channel_bytes(GVariant* params) {
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE_BYTESTRING)) {
    return std::nullopt;
  }
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(params, &size, 1);
  if (data == nullptr) return std::string_view();
  return std::string_view(static_cast<const char*>(data), size);
}

}  // namespace shell::gtk
