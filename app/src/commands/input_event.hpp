// InputEvent: one remote mouse or keyboard action as the page describes it, and its reader.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace tarvok {

struct MoveEvent {
  double x = 0;
  double y = 0;
  bool operator==(const MoveEvent&) const = default;
};
struct DownEvent {
  double x = 0;
  double y = 0;
  std::string button;
  bool operator==(const DownEvent&) const = default;
};
struct UpEvent {
  double x = 0;
  double y = 0;
  std::string button;
  bool operator==(const UpEvent&) const = default;
};
struct ClickEvent {
  double x = 0;
  double y = 0;
  std::string button;
  bool operator==(const ClickEvent&) const = default;
};
struct ScrollEvent {
  double x = 0;
  double y = 0;
  double dy = 0;
  bool operator==(const ScrollEvent&) const = default;
};
struct KeyEvent {
  std::string action;
  std::string code;
  bool operator==(const KeyEvent&) const = default;
};
struct LangtoggleEvent {
  bool operator==(const LangtoggleEvent&) const = default;
};

// The alternatives are in the order of their tags: move, down, up, click, scroll, key, langtoggle.
using InputEvent =
    std::variant<MoveEvent, DownEvent, UpEvent, ClickEvent, ScrollEvent, KeyEvent, LangtoggleEvent>;

// The variant number of a tag, or the unmatched-tag text. Exact, case-sensitive.
shell::Result<int> read_input_event_kind(std::string_view tag);

// An InputEvent from its object form ({"kind": ..., fields}) or sequence form ([tag, fields...]),
// or the reader's error text.
shell::Result<InputEvent> read_input_event(const shell::Json& value);

}  // namespace tarvok
