// The argument readers' texts and the answer channel's once-only rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/args.hpp"
#include "shell/invoke.hpp"

namespace {

using shell::Json;

TEST(DescribeJsonValue, DescribesEachKindOfValue) {
  struct Case {
    const char* json;
    const char* found;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-3", "integer `-3`"},
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"0.5", "floating point `0.5`"},
      {"2.0", "floating point `2.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"1e3", "floating point `1000.0`"},
      {"0.1", "floating point `0.1`"},
      {"-123.456", "floating point `-123.456`"},
      // Written in full from 1e-5 up to below 1e16, with the shortest exponent form beyond.
      {"1e-5", "floating point `0.00001`"},
      {"1.5e-5", "floating point `0.000015`"},
      {"9.99e-6", "floating point `9.99e-6`"},
      {"-1e-7", "floating point `-1e-7`"},
      {"5e-324", "floating point `5e-324`"},
      {"2.2250738585072014e-308", "floating point `2.2250738585072014e-308`"},
      {"9007199254740993.0", "floating point `9007199254740992.0`"},
      {"9999999999999998.0", "floating point `9999999999999998.0`"},
      {"1e16", "floating point `1e16`"},
      {"1.5e16", "floating point `1.5e16`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"-1e300", "floating point `-1e300`"},
      {"1.7976931348623157e308", "floating point `1.7976931348623157e308`"},
      {R"("3")", R"(string "3")"},
      {R"("a\"b\\c\nd\te\u0001")", R"(string "a\"b\\c\nd\te\u{1}")"},
      {R"("ünï")", R"(string "ünï")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::describe_json_value(Json::parse(c.json)), c.found) << c.json;
  }
  // The invalid-type text is "invalid type: " followed by the value's description and the expected
  // type.
  EXPECT_EQ(shell::invalid_type_text(Json::parse("\"x\""), "f64"),
            "invalid type: string \"x\", expected f64");
}

// Sets only the command and payload, with no resolver or grant, which is all the argument readers
// look at here.
shell::Invoke call_with(std::string command, shell::InvokePayload payload) {
  shell::Invoke call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  return call;
}

// Every error starts with "invalid args `<key>` for command `<command>`: ". A payload that is not
// an object, or is null, counts as having no members, so the key reads as missing. A bytes payload
// has its own text. A value of the wrong type uses the invalid-type text with "f64".
TEST(ArgumentReaders, ReportMissingBytesAndWrongTypes) {
  struct Case {
    shell::InvokePayload payload;
    std::string error;  // empty: reads 12.5 / "12.5"
  };
  const std::string missing =
      "invalid args `x` for command `set_shared_monitor`: command set_shared_monitor missing "
      "required key x";
  const std::vector<Case> cases = {
      {Json::object(), missing},
      {Json::parse(R"({"y": 1})"), missing},
      {Json::parse("[1, 2]"), missing},  // not an object: no members
      {Json(nullptr), missing},
      {std::vector<std::uint8_t>{1, 2},
       "invalid args `x` for command `set_shared_monitor`: command set_shared_monitor expected a "
       "value for key x but the IPC call used a bytes payload"},
      {Json::parse(R"({"x": "12"})"),
       "invalid args `x` for command `set_shared_monitor`: invalid type: string \"12\", expected "
       "f64"},
      {Json::parse(R"({"x": null})"),
       "invalid args `x` for command `set_shared_monitor`: invalid type: null, expected f64"},
  };
  for (const Case& c : cases) {
    auto call = call_with("set_shared_monitor", c.payload);
    auto value = shell::read_number_arg(call, "x");
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.message(), c.error);
  }

  // The string reader names its expected type as "a string", not a type name such as f64.
  auto text_call = call_with("start_screen_publish", Json::parse(R"({"url": 5})"));
  auto url = shell::read_string_arg(text_call, "url");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.message(),
            "invalid args `url` for command `start_screen_publish`: invalid type: integer `5`, "
            "expected a string");
}

// Each payload gets two separate calls, because taking changes the payload. Taking must then match
// reading case by case, whether the read succeeds or fails.
TEST(ArgumentReaders, TakingAStringReadsWhatReadingDoes) {
  const std::vector<shell::InvokePayload> payloads = {
      Json::parse(R"({"url": "wss://a.example/x?\u00e9"})"),
      Json::parse(R"({"url": ""})"),
      Json::parse(R"({"url": 5})"),
      Json::parse(R"({"url": null})"),
      Json::parse(R"({"token": "t"})"),
      Json::parse(R"(["url"])"),
      std::vector<std::uint8_t>{1, 2},
  };
  for (const auto& payload : payloads) {
    auto read_call = call_with("start_screen_publish", payload);
    auto take_call = call_with("start_screen_publish", payload);
    auto read = shell::read_string_arg(read_call, "url");
    auto taken = shell::take_string_arg(take_call, "url");
    ASSERT_EQ(read.ok(), taken.ok());
    if (read.ok()) {
      EXPECT_EQ(*read, *taken);
    } else {
      EXPECT_EQ(read.message(), taken.message());
    }
  }
  // A large argument leaves the call: it is not held twice.
  const std::string big(1u << 20, 'x');
  auto call = call_with("start_screen_publish", Json{{"url", big}});
  auto taken = shell::take_string_arg(call, "url");
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, big);
  EXPECT_EQ(std::get<Json>(call.payload)["url"], "");
}

// Every JSON number is converted to a double. 2^53+1 rounds down to 2^53, and the u64 maximum
// rounds up to 2^64.
TEST(ArgumentReaders, NumbersOfEveryKindAreFloats) {
  struct Case {
    const char* json;
    double value;
  };
  const Case cases[] = {{"1920", 1920.0},
                        {"-7", -7.0},
                        {"0.25", 0.25},
                        {"1e2", 100.0},
                        {"9007199254740993", 9007199254740992.0},
                        {"18446744073709551615", 18446744073709551616.0}};
  for (const Case& c : cases) {
    auto call = call_with("set_shared_monitor", Json{{"x", Json::parse(c.json)}});
    auto value = shell::read_number_arg(call, "x");
    ASSERT_TRUE(value.ok()) << c.json;
    EXPECT_EQ(*value, c.value) << c.json;
  }
}

// Records each answer in the order given. The channel captures this, so Answers outlives every
// channel made in the test.
struct Answers {
  std::vector<std::pair<bool, std::string>> list;
  shell::InvokeResolver resolver() {
    return shell::InvokeResolver(
        [this](bool ok, std::string text) { list.emplace_back(ok, std::move(text)); });
  }
};

// Six scopes in order give six expected answers. The first resolve wins and later answers are
// ignored. resolve_text keeps the text as given, with b before a. A moved-from channel stays
// silent, but the moved-to one rejects when dropped. Assigning over a channel makes it reject, and
// the new one rejects when dropped. An invalid byte is replaced with U+FFFD, which is EF BF BD in
// UTF-8.
TEST(InvokeResolver, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  Answers answers;
  {
    auto r = answers.resolver();
    r.resolve(Json(nullptr));
    r.reject(Json("late"));
    r.resolve_text("[1]");
    EXPECT_TRUE(r.answered());
  }
  {
    auto r = answers.resolver();
    r.resolve_text(R"([{"b":1,"a":2}])");
  }
  {
    auto r = answers.resolver();
    auto moved = std::move(r);  // the moved-from channel must not answer
  }
  {
    auto r = answers.resolver();
    r = answers.resolver();  // the overwritten channel rejects, the new one rejects when dropped
  }
  {
    auto r = answers.resolver();
    r.reject(Json("bad \xff byte"));  // not UTF-8: still answered, never thrown
  }
  const std::vector<std::pair<bool, std::string>> expected = {
      {true, "null"},
      {true, R"([{"b":1,"a":2}])"},
      {false, R"("command ended without an answer")"},
      {false, R"("command ended without an answer")"},
      {false, R"("command ended without an answer")"},
      {false, "\"bad \xEF\xBF\xBD byte\""},
  };
  EXPECT_EQ(answers.list, expected);
}

}  // namespace
