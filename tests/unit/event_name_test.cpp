// Which event names pages may listen to and emit.
#include <gtest/gtest.h>

#include <string>

#include "areas/event_name.hpp"

namespace {

TEST(EventName, SafeCharactersOnlyAndTheShellsPrefixForTheShellAlone) {
  struct Case {
    std::string name;
    bool listen;
    bool emit;
  };
  const Case cases[] = {
      {"meeting-started", true, true},
      {"chat:message/new_1", true, true},
      {"keel://window-created", true, false},
      {"keel:/x", true, true},
      {"KEEL://x", true, true},
      {"", false, false},
      {std::string(128, 'a'), true, true},
      {std::string(129, 'a'), false, false},
      {"has space", false, false},
      {"dot.ted", false, false},
      {"new\nline", false, false},
      {std::string("nul\0x", 5), false, false},
      {"ünicode", false, false},
      {"<script>", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::areas::check_event_name(c.name).ok(), c.listen);
    EXPECT_EQ(shell::areas::check_page_event_name(c.name).ok(), c.emit);
  }
  EXPECT_EQ(shell::areas::check_page_event_name("keel://tray").message(),
            "the event keel://tray is sent by the shell alone");
}

}  // namespace
