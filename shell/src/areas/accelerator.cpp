/*
 * Reads shortcut text such as "CmdOrCtrl+Shift+K" into modifier flags and one canonical key name,
 * and writes it back in a fixed order. parse_accelerator splits on '+', matches modifier words in
 * any case, and hands the one remaining part to key_name, which turns letters and digits to upper
 * case, maps F1 to F24 and two aliases, and looks the rest up in a fixed table.
 */
#include "areas/accelerator.hpp"

#include <array>
#include <cctype>

namespace shell::areas {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Matched in any case; the table's spelling is what is returned.
constexpr std::array<std::string_view, 22> kNamedKeys = {
    "Space", "Tab",    "Enter",    "Escape", "Backspace", "Delete", "Insert", "Home",
    "End",   "PageUp", "PageDown", "Up",     "Down",      "Left",   "Right",  "Plus",
    "Minus", "Comma",  "Period",   "Slash",  "Backslash", "Equal"};

// The canonical name of a key, or empty.
std::string key_name(std::string_view token) {
  // A single letter or digit is the key itself, upper-cased: "k" gives "K".
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(token[0]))));
  }
  const std::string l = lower(token);
  if (l == "esc") return "Escape";
  if (l == "return") return "Enter";
  // "f12" gives "F12"; "f0", "f05" and "f25" give empty. A lone "f" was already taken as the key
  // "F" above.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < l.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(l[i]))) return {};
      n = n * 10 + (l[i] - '0');
    }
    if (l[1] != '0' && n >= 1 && n <= 24) return "F" + std::to_string(n);
    return {};
  }
  for (std::string_view name : kNamedKeys) {
    if (lower(name) == l) return std::string(name);
  }
  return {};
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  // The error quotes at most the first 64 bytes of the text.
  const auto refuse = [&](std::string_view why) {
    return make_error("invalid accelerator \"" + std::string(text.substr(0, 64)) +
                      "\": " + std::string(why));
  };
  if (text.empty() || text.size() > 64) return refuse("expected 1 to 64 bytes");
  Accelerator out;
  std::size_t start = 0;
  bool have_key = false;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // A '+' that is the last byte right after a separator is the key: in "Ctrl++" the second '+'
    // becomes "Plus", and "+" alone parses too.
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;  // "Ctrl++"
    const std::string_view token =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // A trailing '+' or two in a row, as in "Ctrl+" or "Ctrl++K", leave an empty part.
    if (token.empty()) return refuse("an empty part");
    // "K+Ctrl" is refused; repeated modifiers such as "Ctrl+Ctrl+K" are accepted.
    if (have_key) return refuse("the key must come last");
    const std::string l = lower(token);
    if (l == "ctrl" || l == "control" || l == "cmdorctrl" || l == "commandorcontrol") {
      out.control = true;
    } else if (l == "cmd" || l == "command" || l == "super" || l == "meta") {
      out.super = true;
    } else if (l == "shift") {
      out.shift = true;
    } else if (l == "alt" || l == "option") {
      out.alt = true;
    } else {
      out.key = token == "+" ? "Plus" : key_name(token);
      if (out.key.empty()) return refuse("unknown key " + std::string(token));
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return refuse("no key");
  return out;
}

// The order is fixed whatever the input: "shift+cmd+k" comes back as "Super+Shift+K".
std::string accelerator_text(const Accelerator& a) {
  std::string out;
  if (a.control) out += "Ctrl+";
  if (a.super) out += "Super+";
  if (a.alt) out += "Alt+";
  if (a.shift) out += "Shift+";
  return out + a.key;
}

}  // namespace shell::areas
