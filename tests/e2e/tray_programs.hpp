// The programs that the tray and second-launch tests drive: the small fixture always, and the
// product when it is built. Both hold one "main" window, the single-instance facility and a tray
// icon with "show" and "quit".
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace e2e {

struct Program {
  std::string name;  // for test names
  std::string path;
  std::string identifier;  // names the single-instance socket
  std::string title;       // of the window "main"
  std::string tooltip;
  std::string show_label;
  std::string quit_label;
  std::vector<std::string> start_hidden;  // arguments that keep "main" hidden, if it can be
};

inline std::vector<Program> tray_programs() {
  std::vector<Program> out;
  out.push_back({"fixture",
                 KEEL_FIXTURE,
                 "org.keel.fixture",
                 "Keel fixture",
                 "Keel fixture",
                 "Open Keel",
                 "Quit Keel",
                 {"--hidden"}});
#ifdef TARVOK_BINARY
  out.push_back({"tarvok",
                 TARVOK_BINARY,
                 "com.tarvok.desktop",
                 "Tarvok",
                 "Tarvok",
                 "Open Tarvok",
                 "Quit Tarvok",
                 {}});
#endif
  return out;
}

inline std::string program_name(const Program& p) {
  return p.name;
}
inline void PrintTo(const Program& p, std::ostream* os) {
  *os << p.name;
}

}  // namespace e2e
