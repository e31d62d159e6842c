// Texts between the page channel and the JavaScript engine, and as bytes between the processes,
// keep every byte: non-ASCII text, a NUL inside, a large text; a message that is not a string,
// or parameters that are not bytes, are no text.
#include <gtest/gtest.h>

#include <string>

#include "channel_text.hpp"

// What the engine allocates for itself and keeps until the process ends is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk\n";
}

namespace {

using namespace std::string_literals;

TEST(ChannelText, ATextComesBackAsItWent) {
  // Kept for the process: tearing down the engine's VM runs its C++ through the sanitized
  // build's copy of the standard library, which the sanitizer then misreads.
  static JSCContext* const js = jsc_context_new();
  const std::string texts[] = {
      ""s,
      "[1,true,null]"s,
      "[2,true,\"\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac\"]"s,
      "[3,false,\"a\0b\"]"s,
      std::string(3u << 20, 'x') + "\xc3\xa9",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    JSCValue* value = shell::gtk::channel_string(js, text);
    ASSERT_TRUE(jsc_value_is_string(value));
    auto read = shell::gtk::ChannelText::read(value);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), text);
    // On to the other process as the bytes it read, and back.
    GVariant* bytes = g_variant_ref_sink(
        g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, read->bytes(), TRUE));
    EXPECT_EQ(shell::gtk::read_channel_bytes(bytes), text);
    g_variant_unref(bytes);
    GVariant* made = g_variant_ref_sink(shell::gtk::channel_bytes(text));
    EXPECT_EQ(shell::gtk::read_channel_bytes(made), text);
    g_variant_unref(made);
    g_object_unref(value);
  }
  JSCValue* number = jsc_value_new_number(js, 7);
  EXPECT_FALSE(shell::gtk::ChannelText::read(number).has_value());
  g_object_unref(number);
  GVariant* not_bytes = g_variant_ref_sink(g_variant_new_string("[1,\"list_monitors\",{}]"));
  EXPECT_FALSE(shell::gtk::read_channel_bytes(not_bytes).has_value());
  EXPECT_FALSE(shell::gtk::read_channel_bytes(nullptr).has_value());
  g_variant_unref(not_bytes);
}

}  // namespace
