/*
 * Joins arguments into one Windows command line, quoting each one so that backslashes and quotes
 * survive parsing.
 */
#include "command_line.hpp"

namespace shell {
namespace {

void append_quoted(std::wstring& line, const std::wstring& arg) {
  // Only non-empty arguments without blanks or quotes pass unquoted; an empty one becomes "".
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, plus one more to escape it: a\"b becomes "a\\\"b".
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes are doubled so that they do not escape the closing quote.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::wstring command_line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) line += L' ';
    append_quoted(line, args[i]);
  }
  return line;
}

}  // namespace shell
