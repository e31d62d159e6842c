// Keyboard shortcuts of menu items, written "CmdOrCtrl+Shift+K".
#pragma once

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::areas {

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // "A".."Z", "0".."9", "F1".."F24" or a name of the table ("Space", "Up")

  bool operator==(const Accelerator&) const = default;
};

// Modifiers (any case): Ctrl, Control, CmdOrCtrl, CommandOrControl (Ctrl here), Cmd, Command,
// Super, Meta, Shift, Alt, Option; then exactly one key.
Result<Accelerator> parse_accelerator(std::string_view text);
// The canonical form: "Ctrl+Shift+K".
std::string accelerator_text(const Accelerator& accelerator);

}  // namespace shell::areas
