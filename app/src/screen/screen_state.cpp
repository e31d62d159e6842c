#include "src/screen/screen_state.hpp"

namespace tarvok {

void fail_invariant(std::string_view error, std::source_location where) {
  std::string_view file = where.file_name();
  if (auto at = file.rfind("/app/"); at != std::string_view::npos) file.remove_prefix(at + 1);
  std::string text = "unexpected error value: ";
  text += error;
  text += " (";
  text += file;
  text += ':';
  text += std::to_string(where.line());
  text += ':';
  text += std::to_string(where.column());
  text += ')';
  throw InvariantViolation(text);
}

}  // namespace tarvok
