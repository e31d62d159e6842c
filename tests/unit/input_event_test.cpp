// The InputEvent reader: both forms, and the exact text of every refusal.
#include <gtest/gtest.h>

#include "src/commands/input_event.hpp"

namespace {

using shell::Json;
using namespace tarvok;

// Each case parses its text and must equal the given event. Object forms skip members the variant
// has no field for, such as "extra", or "x" and "code" on langtoggle. They also take members in
// any key order. Sequence forms give the tag first, then the fields by position.
TEST(InputEventReader, ReadsObjectAndSequenceForms) {
  struct Case {
    const char* json;
    InputEvent event;
  };
  const Case cases[] = {
      {R"({"kind": "move", "x": 0.5, "y": 0.5, "extra": 1})", MoveEvent{0.5, 0.5}},
      {R"({"kind": "click", "x": 1, "y": 0, "button": "right"})", ClickEvent{1.0, 0.0, "right"}},
      {R"({"y": 0.2, "kind": "down", "button": "left", "x": 0.1})", DownEvent{0.1, 0.2, "left"}},
      {R"({"kind": "up", "x": -3, "y": 1e300, "button": ""})", UpEvent{-3.0, 1e300, ""}},
      {R"({"kind": "scroll", "x": 0, "y": 1, "dy": -2.5})", ScrollEvent{0, 1, -2.5}},
      {R"({"kind": "key", "action": "down", "code": "KeyA"})", KeyEvent{"down", "KeyA"}},
      {R"({"kind": "langtoggle", "x": 1, "code": "KeyA"})", LangtoggleEvent{}},
      {R"(["click", 0.25, 0.75, "left"])", ClickEvent{0.25, 0.75, "left"}},
      {R"(["key", "down", "KeyA"])", KeyEvent{"down", "KeyA"}},
      {R"(["scroll", 0, 0, 3])", ScrollEvent{0, 0, 3}},
      {R"(["langtoggle"])", LangtoggleEvent{}},
  };
  for (const Case& c : cases) {
    // Each text is parsed as JSON first, so the reader is handed a parsed value, never the raw
    // text.
    auto event = read_input_event(Json::parse(c.json));
    // ASSERT stops at the first refused case and prints its message, so a later case is not
    // compared against a failed result.
    ASSERT_TRUE(event.ok()) << c.json << ": " << event.message();
    // Comparison uses InputEvent equality, so the variant and every field must match, down to an
    // empty button string or a value like 1e300.
    EXPECT_EQ(*event, c.event) << c.json;
  }
}

// Each refusal must match its message text exactly. Together the cases pin down the order of
// checks: the top-level type first, then the tag, then the fields in key order, and for sequences
// the element types before the length.
TEST(InputEventReader, RefusesWithExactTexts) {
  // The tags in the order the reader lists them; the same order gives the indices checked in
  // KindMatchingIsExact.
  const std::string tags = "one of `move`, `down`, `up`, `click`, `scroll`, `key`, `langtoggle`";
  struct Case {
    const char* json;
    std::string error;
  };
  const Case cases[] = {
      {"null", "invalid type: null, expected internally tagged enum InputEvent"},
      {R"("move")", "invalid type: string \"move\", expected internally tagged enum InputEvent"},
      {"1.5", "invalid type: floating point `1.5`, expected internally tagged enum InputEvent"},
      {R"({"x": 0.5, "y": 0.5})", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"kind": "Move", "x": 0, "y": 0})", "unknown variant `Move`, expected " + tags},
      {R"({"kind": "move "})", "unknown variant `move `, expected " + tags},
      {R"(["a\"b"])", "unknown variant `a\"b`, expected " + tags},
      {R"({"kind": 0})", "invalid type: integer `0`, expected variant identifier"},
      {R"([true, 1, 2])", "invalid type: boolean `true`, expected variant identifier"},
      // The tag is checked while walking, before any field: "a" sorts first but is unread.
      {R"({"a": 1, "kind": "nope", "x": "bad"})", "unknown variant `nope`, expected " + tags},
      {R"({"kind": "down", "x": 0.5})", "missing field `y`"},
      {R"({"kind": "down", "x": 0.5, "y": 1})", "missing field `button`"},
      {R"({"kind": "key", "code": "KeyA"})", "missing field `action`"},
      {R"({"kind": "scroll", "x": 0, "y": 0, "dy": "3"})",
       "invalid type: string \"3\", expected f64"},
      // "button" sorts before "x": the first ill-typed member in key order decides.
      {R"({"kind": "click", "x": "a", "y": 0, "button": 5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"kind": "click", "y": [], "button": "left"})", "invalid type: sequence, expected f64"},
      {R"({"kind": "key", "action": {}, "code": 1})", "invalid type: map, expected a string"},
      {R"(["move", 0.1])",
       "invalid length 1, expected struct variant InputEvent::Move with 2 elements"},
      {R"(["click"])",
       "invalid length 0, expected struct variant InputEvent::Click with 3 elements"},
      {R"(["key", "down"])",
       "invalid length 1, expected struct variant InputEvent::Key with 2 elements"},
      {R"(["scroll", 1, 2])",
       "invalid length 2, expected struct variant InputEvent::Scroll with 3 elements"},
      {R"(["move", 0.1, 0.2, 0.3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["langtoggle", 1])", "invalid length 1, expected 0 elements in sequence"},
      // Element types are checked before the length.
      {R"(["down", "x"])", "invalid type: string \"x\", expected f64"},
      {R"(["key", "down", 7, 8])", "invalid type: integer `7`, expected a string"},
  };
  // Every case must be refused; the message comparison is exact, not a substring match.
  for (const Case& c : cases) {
    auto event = read_input_event(Json::parse(c.json));
    ASSERT_FALSE(event.ok()) << c.json;
    EXPECT_EQ(event.message(), c.error) << c.json;
  }
}

// Each tag maps to its position in the list, 0 for move through 6 for langtoggle. Matching is byte
// for byte: case, prefixes, longer names, spaces and a trailing newline are all refused.
TEST(InputEventReader, KindMatchingIsExact) {
  const char* tags[] = {"move", "down", "up", "click", "scroll", "key", "langtoggle"};
  for (int i = 0; i < 7; ++i) {
    auto kind = read_input_event_kind(tags[i]);
    ASSERT_TRUE(kind.ok());
    EXPECT_EQ(*kind, i);
  }
  for (const char* bad : {"", "mov", "moves", "KEY", "lang toggle", "click\n"}) {
    EXPECT_FALSE(read_input_event_kind(bad).ok()) << bad;
  }
}

}  // namespace
