/*
 * Checks the page channel's text protocol. parse_page_call reads a call written as the JSON array
 * [id, command, args], page_reply builds the answer [id, ok, value] around text that is already
 * JSON, and caller_origin derives the calling page's origin from the web view's address. The
 * argument reader is held to the JSON library's own parse, value for value and refusal for
 * refusal, and each refused call is checked for its message and for the id it still reports.
 */
#include "shell/page_channel.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PageChannel, ReadsAWellFormedCall) {
  auto call = shell::parse_page_call(R"([7,"set_shared_monitor",{"x":1,"y":2}])");
  ASSERT_TRUE(call) << call.message();
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "set_shared_monitor");
  // args keeps the parsed JSON value as it is, here an object compared member by member.
  EXPECT_EQ(call->args, (shell::Json{{"x", 1}, {"y", 2}}));
  // Any JSON value is an argument value; a non-object simply has no members.
  EXPECT_TRUE(shell::parse_page_call(R"([1,"list_monitors",null])"));
  // 9007199254740992 is 2 to the 53rd, the largest id accepted; one more is refused in the next
  // test.
  EXPECT_TRUE(shell::parse_page_call(R"([9007199254740992,"a",[]])"));
}

// The call's own reader against the library's reader: the same texts read, to the same values,
// and the same texts refused.
TEST(PageChannel, ReadsAndRefusesArgumentsAsTheJsonLibraryDoes) {
  // A hundred-thousand-byte string, used below as a value and as a key, so long strings must be
  // read whole.
  const std::string big(100000, 'x');
  const std::string texts[] = {
      // read
      R"({"a":[1,-2,3.5,1e300,18446744073709551615,true,false,null],"b":{"c":{}},"d":[]})",
      R"({"k":1,"k":2,"":"empty key"})",
      R"({"k":{"deep":[1]},"k":[]})",
      R"("\u00e9\ud83d\ude00 \"quoted\" \\ \n")",
      R"("\/\b\f\t\r\u0041\u00E9\u20AC\u0000")",
      "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"",
      R"([[[[["five"]]]],{"x":[{"y":[]}]}])",
      "\"" + big + "\"",
      "{\"" + big + "\":\"" + big + "\"}",
      "  7  ",
      " \t\r\n[ ] ",
      "-0",
      "0.1",
      "1E+2",
      "123.456e-7",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "4.9e-324",
      "1e-400",
      "-1e-400",
      "0.001e-322",
      "1.7976931348623157e308",
      "100e306",
      "0.0001e310",
      // refused
      "01",
      "1.",
      ".5",
      "-",
      "+1",
      "1e",
      "1e+",
      "--1",
      "0x10",
      "1e400",
      "-1e400",
      "1000e306",
      "NaN",
      "Infinity",
      "tru",
      "True",
      "'a'",
      "\"\x01\"",
      R"("\x")",
      R"("\u12")",
      R"("\ud800")",
      R"("\ud800\u0041")",
      R"("\udc00")",
      "\"\xC0\x80\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"",
      "\"\x80\"",
      "\"unterminated",
      R"({"a" 1})",
      "{a:1}",
      "[1 2]",
      "[1,]",
      R"({"a":1,})",
  };
  for (const std::string& args : texts) {
    SCOPED_TRACE(args.substr(0, 60));
    // With exceptions off, the library's parse gives a discarded value on any error, which marks a
    // text the call's reader must refuse as well.
    const shell::Json expected = shell::Json::parse(args, nullptr, false);
    // Each text becomes the args of the call [1,"c",text], so the call's own reader is the one
    // that reads it.
    auto call = shell::parse_page_call("[1,\"c\"," + args + "]");
    if (expected.is_discarded()) {
      ASSERT_FALSE(call);
      EXPECT_EQ(call.message(), "invalid page call: not JSON");
    } else {
      ASSERT_TRUE(call) << call.message();
      EXPECT_EQ(call->args, expected);
      // The library's equality compares numbers by value, so an unsigned, a signed and a float
      // number could match; the type check keeps their kinds the same too.
      EXPECT_EQ(call->args.type(), expected.type());
    }
  }
  // A byte-order mark may lead the text, as the library allows.
  EXPECT_TRUE(shell::parse_page_call("\xEF\xBB\xBF[1,\"c\",{}]"));
  // Exactly at the nesting limit is still read.
  const std::size_t inner = shell::kMaxCallNesting - 1;
  EXPECT_TRUE(shell::parse_page_call("[1,\"a\"," + std::string(inner, '[') +
                                     std::string(inner, ']') + "]"));
}

TEST(PageChannel, RefusesMalformedCallsAndKeepsTheIdWhenThereIsOne) {
  struct Case {
    std::string text;
    std::uint64_t id;  // 0: none to answer to
    std::string error;
  };
  // 200 nested arrays, beyond the limit whether they sit in the args or make up the whole text.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const Case cases[] = {
      {"", 0, "invalid page call: not JSON"},
      {"[1,\"a\",{}", 1, "invalid page call: not JSON"},
      {" [ 2 , \"a\", [}", 2, "invalid page call: not JSON"},
      {"{\"id\":1}", 0, "invalid page call: expected [id, command, args]"},
      {"[]", 0, "invalid page call: expected [id, command, args]"},
      {"[0,\"a\",{}]", 0, "invalid page call: the id is not a positive integer"},
      {"[-1,\"a\",{}]", 0, "invalid page call: the id is not a positive integer"},
      {"[1.5,\"a\",{}]", 0, "invalid page call: the id is not a positive integer"},
      {"[\"1\",\"a\",{}]", 0, "invalid page call: the id is not a positive integer"},
      {"[9007199254740993,\"a\",{}]", 0, "invalid page call: the id is not a positive integer"},
      {"[3,\"a\"]", 3, "invalid page call: expected [id, command, args]"},
      {"[3,\"a\",{},4]", 3, "invalid page call: expected [id, command, args]"},
      {"[4,5,{}]", 4, "invalid page call: the command is not a string"},
      {"[1,\"a\"," + deep + "]", 1, "invalid page call: nested too deeply"},
      {deep, 0, "invalid page call: nested too deeply"},
      // A NUL is refused, not read up to: the text before it would be a valid call.
      {std::string("[5,\"a\",{}]\0[6]", 14), 5, "invalid page call: the text holds a NUL byte"},
      {std::string("[\0", 2), 0, "invalid page call: the text holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // id starts at 0 so the test can see whether the reader wrote one; a positive id at the head
    // of the text is reported even when the rest is cut short, not JSON or followed by a NUL,
    // while a bad or too large id leaves 0.
    std::uint64_t id = 0;
    auto call = shell::parse_page_call(c.text, &id);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.message(), c.error);
    EXPECT_EQ(id, c.id);
  }
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(shell::parse_page_call("[1,\"a\",\"" + std::string(1000, '[') + "\"]"));
}

TEST(PageChannel, BuildsTheAnswerAroundJsonText) {
  // The value text goes in unchanged after the id and the success flag, so it must already be
  // JSON.
  EXPECT_EQ(shell::page_reply(3, true, "null"), "[3,true,null]");
  EXPECT_EQ(shell::page_reply(12, false, "\"Command x not allowed by ACL\""),
            "[12,false,\"Command x not allowed by ACL\"]");
}

TEST(PageChannel, TheCallersOriginComesFromTheWebViewsAddress) {
  struct Case {
    const char* address;
    std::optional<std::string> origin;
  };
  // The origin keeps a non-default port, accepts the keel scheme and drops path, query and
  // fragment; about:blank, an empty address and text that is not a URL give no origin.
  const Case cases[] = {
      {"https://app.tarvok.com/meeting?x=1#y", "https://app.tarvok.com"},
      {"https://app.tarvok.com:8443/", "https://app.tarvok.com:8443"},
      {"http://app.tarvok.com/", "http://app.tarvok.com"},
      {"keel://localhost/index.html", "keel://localhost"},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(shell::caller_origin(c.address, "keel"), c.origin);
  }
}

}  // namespace
