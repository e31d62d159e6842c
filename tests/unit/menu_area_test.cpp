// The page's menus and trays through the application core, drawn by the headless backend: what a
// window's menu bar and a tray show follows the page's commands, clicks reach the page that made
// the menu, a page reaches only its own menus and trays, and they go with its page.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_core.hpp"
#include "headless/headless_backend.hpp"
#include "shell/builder.hpp"
#include "support/local_context.hpp"

namespace {

using shell::Json;
using shell::headless::HeadlessBackend;

// The product name and version are what the About action shows as "Menus 1.2.3". The two windows
// let one page try to reach another's trays and menus. The local keys are the commands the pages
// may call here.
shell::AppContext test_context() {
  return testsupport::local_context({.identifier = "org.keel.menus",
                                     .product_name = "Menus",
                                     .version = "1.2.3",
                                     .windows = {"main", "other"},
                                     .local_keys = {"plugin:menu|new",
                                                    "plugin:menu|create_default",
                                                    "plugin:menu|append",
                                                    "plugin:menu|prepend",
                                                    "plugin:menu|insert",
                                                    "plugin:menu|remove",
                                                    "plugin:menu|remove_at",
                                                    "plugin:menu|items",
                                                    "plugin:menu|get",
                                                    "plugin:menu|popup",
                                                    "plugin:menu|set_as_window_menu",
                                                    "plugin:menu|set_as_app_menu",
                                                    "plugin:menu|text",
                                                    "plugin:menu|set_text",
                                                    "plugin:menu|is_enabled",
                                                    "plugin:menu|set_enabled",
                                                    "plugin:menu|is_checked",
                                                    "plugin:menu|set_checked",
                                                    "plugin:menu|set_accelerator",
                                                    "plugin:menu|set_icon",
                                                    "plugin:tray|new",
                                                    "plugin:tray|get_by_id",
                                                    "plugin:tray|remove_by_id",
                                                    "plugin:tray|set_icon",
                                                    "plugin:tray|set_menu",
                                                    "plugin:tray|set_tooltip",
                                                    "plugin:tray|set_title",
                                                    "plugin:tray|set_visible",
                                                    "plugin:tray|set_show_menu_on_left_click",
                                                    "plugin:tray|set_temp_dir_path",
                                                    "plugin:image|new",
                                                    "plugin:event|listen",
                                                    "plugin:resources|close"}});
}

// Builds the application on the headless backend for each test, sends commands as a page would,
// and reads back what the backend drew and pushed.
class MenuArea : public ::testing::Test {
 protected:
  // The raw pointer is taken before the unique_ptr is moved into the builder, because the
  // unique_ptr is empty after the move.
  void SetUp() override {
    auto backend = std::make_unique<HeadlessBackend>();
    backend_ = backend.get();
    auto app = shell::Builder().build(test_context(), std::move(backend));
    ASSERT_TRUE(app) << app.message();
    app_ = std::move(*app);
    // Waits until the application reports ready, so no command is sent before the core can take
    // it.
    ASSERT_TRUE(backend_->run_until([&] { return app_->ready(); }));
  }

  // [ok, value]; what the call changed is drawn once it is answered.
  Json call(const std::string& key, const Json& args, const std::string& window = "main") {
    // Each message is [id, key, args]; the counter gives every call a fresh id.
    Json text = Json::array({++id_, key, args});
    // The call carries the window's current document id, which the navigation test changes to
    // "doc-2" so that later calls come from the new page.
    auto r = backend_->call(window, text.dump(), documents_[window]);
    backend_->run_until([&] { return r->settled(); });
    backend_->run_pending();
    // A refused or unsettled call yields a single string instead of an [ok, value] pair, so ok()
    // and error() report the string as the answer.
    if (!r->answer) return Json("refused: " + r->refusal.value_or("unsettled"));
    Json reply = Json::parse(*r->answer);
    // Elements 1 and 2 of the reply are kept as the ok flag and the value.
    return Json::array({reply[1], reply[2]});
  }
  Json ok(const std::string& key, const Json& args, const std::string& window = "main") {
    Json answer = call(key, args, window);
    EXPECT_EQ(answer[0], true) << key << " " << args << ": " << answer;
    return answer[1];
  }
  // Returns the message when the value is a string, or else the whole answer dumped, so a find()
  // on the result still has text to search.
  std::string error(const std::string& key, const Json& args, const std::string& window = "main") {
    Json answer = call(key, args, window);
    EXPECT_EQ(answer[0], false) << key << " " << args << ": " << answer;
    return answer[1].is_string() ? answer[1].get<std::string>() : answer.dump();
  }
  const shell::headless::HeadlessMenus& drawn(const std::string& window = "main") {
    return backend_->window(window)->drawn_menus();
  }
  // The ids of the menu events pushed to the window's page so far.
  std::vector<std::string> menu_events(const std::string& window = "main") {
    std::vector<std::string> out;
    for (const auto& p : backend_->window(window)->pushes()) {
      Json message = Json::parse(p.text, nullptr, false);
      if (!message.is_array() || message.size() < 3 || !message[2].is_object()) continue;
      if (message[2].value("event", "") != "keel://menu-event") continue;
      out.push_back(message[2]["payload"]["id"].get<std::string>());
    }
    return out;
  }

  HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::Application> app_;
  std::map<std::string, std::string> documents_{{"main", "doc-1"}, {"other", "doc-1"}};
  int id_ = 0;
};

TEST_F(MenuArea, TheMenuBarFollowsTheModelAndClicksReachThePage) {
  ok("plugin:event|listen", {{"event", "keel://menu-event"}, {"handler", 9}});
  // A single call builds the bar with a File submenu of four items. The answer is [rid, id], hence
  // the size check.
  Json menu = ok("plugin:menu|new",
                 {{"kind", "Menu"},
                  {"options",
                   {{"items",
                     {{{"kind", "Submenu"},
                       {"text", "File"},
                       {"items",
                        {{{"kind", "MenuItem"}, {"id", "open"}, {"text", "Open"}},
                         {{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}},
                         {{"kind", "Radio"}, {"id", "a"}, {"group", "g"}, {"checked", true}},
                         {{"kind", "Radio"}, {"id", "b"}, {"group", "g"}}}}}}}}}});
  ASSERT_TRUE(menu.is_array() && menu.size() == 2) << menu;
  const Json rid = menu[0];
  Json extra = ok("plugin:menu|new",
                  {{"kind", "MenuItem"}, {"options", {{"id", "save"}, {"text", "Save"}}}});
  // Appends the Save item after File, so the bar shows two top-level items: File at index 0 and
  // Save at index 1.
  ok("plugin:menu|append", {{"rid", rid}, {"items", {extra[0]}}});
  EXPECT_EQ(ok("plugin:menu|set_as_window_menu", {{"rid", rid}}), nullptr);
  const Json& bar = drawn().menu_bar().shows();
  ASSERT_EQ(bar["items"].size(), 2u) << bar;
  EXPECT_EQ(bar["items"][1]["text"], "Save");
  EXPECT_EQ(bar["items"][0]["items"][0]["text"], "Open");

  // Changes made through a handle found by id are drawn.
  Json open = ok("plugin:menu|get", {{"rid", rid}, {"id", "open"}});
  EXPECT_EQ(open["kind"], "MenuItem");
  ok("plugin:menu|set_text", {{"rid", open["rid"]}, {"text", "Open…"}});
  ok("plugin:menu|set_enabled", {{"rid", extra[0]}, {"enabled", false}});
  EXPECT_EQ(drawn().menu_bar().shows()["items"][0]["items"][0]["text"], "Open…");
  EXPECT_EQ(drawn().menu_bar().shows()["items"][1]["enabled"], false);

  // Clicks: an event for the page; check and radio items change as they are clicked; a disabled
  // item does nothing.
  for (const char* id : {"open", "wrap", "b", "save"}) EXPECT_TRUE(drawn().menu_bar().click(id));
  backend_->run_pending();
  EXPECT_EQ(menu_events(), (std::vector<std::string>{"open", "wrap", "b"}));
  const Json& file = drawn().menu_bar().shows()["items"][0]["items"];
  EXPECT_EQ(file[1]["checked"], true);
  EXPECT_EQ(file[2]["checked"], false);
  EXPECT_EQ(file[3]["checked"], true);

  // Items taken out are gone from the bar; the page keeps them as its own.
  Json taken = ok("plugin:menu|remove_at", {{"rid", rid}, {"position", 1}});
  EXPECT_EQ(taken["rid"], extra[0]);
  EXPECT_EQ(ok("plugin:menu|remove_at", {{"rid", rid}, {"position", 5}}), nullptr);
  EXPECT_EQ(drawn().menu_bar().shows()["items"].size(), 1u);
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", extra[0]}}), "Save");

  // A menu the page lets go of leaves the window; an item inside it that the page holds stays.
  ok("plugin:resources|close", {{"rid", rid}});
  EXPECT_FALSE(drawn().menu_bar().shown());
  EXPECT_NE(error("plugin:menu|text", {{"rid", rid}}).find("not a resource"), std::string::npos);
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", open["rid"]}}), "Open…");
}

TEST_F(MenuArea, PredefinedItemsActOnTheWindowAndQuitEndsTheApp) {
  // The default menu has five top-level entries. The indices used below take the Edit submenu at
  // 1, with Copy at its index 4, the first item of entry 4 as About, and the third item of entry 0
  // as Quit.
  Json menu = ok("plugin:menu|create_default", Json::object());
  ok("plugin:menu|popup", {{"rid", menu[0]}, {"at", {{"x", 10}, {"y", 20}}}});
  ASSERT_EQ(drawn().popups(), 1);
  EXPECT_EQ(drawn().popup_at()->y, 20);
  const Json& shown = drawn().last_popup().shows();
  ASSERT_EQ(shown["items"].size(), 5u) << shown;
  const Json edit = ok("plugin:menu|items", {{"rid", menu[0]}})[1];
  Json copy = ok("plugin:menu|items", {{"rid", edit["rid"]}})[4];
  Json about =
      ok("plugin:menu|get", {{"rid", menu[0]}, {"id", shown["items"][4]["items"][0]["id"]}});
  ASSERT_TRUE(about.is_object()) << about;
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", copy["rid"]}}), "Copy");
  EXPECT_TRUE(drawn().last_popup().click(copy["id"].get<std::string>()));
  EXPECT_TRUE(drawn().last_popup().click(about["id"].get<std::string>()));
  // Predefined items are carried out by the backend as acts and push no menu events. About's text
  // comes from product name and version.
  ASSERT_EQ(drawn().acts().size(), 2u);
  EXPECT_EQ(drawn().acts()[0].item, shell::areas::PredefinedItem::Copy);
  EXPECT_EQ(drawn().acts()[1].about, "Menus 1.2.3");
  EXPECT_TRUE(menu_events().empty());

  Json quit =
      ok("plugin:menu|get", {{"rid", menu[0]}, {"id", shown["items"][0]["items"][2]["id"]}});
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", quit["rid"]}}), "Quit");
  // No exit code before Quit is clicked; the click ends the app with code 0.
  EXPECT_FALSE(app_->exit_code().has_value());
  EXPECT_TRUE(drawn().last_popup().click(quit["id"].get<std::string>()));
  EXPECT_EQ(app_->exit_code(), 0);
}

// Each case is refused with a message that contains the given substring. Afterwards the menu is
// still empty, no tray exists and no bar is shown, so no refusal left a change behind.
TEST_F(MenuArea, BadArgumentsAreRefusedWithTheirReasonAndChangeNothing) {
  Json menu = ok("plugin:menu|new", {{"kind", "Menu"}});
  Json item = ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "x"}}}});
  // A one-pixel image: four RGBA bytes for width 1 and height 1.
  Json image = ok("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  struct Case {
    const char* key;
    Json args;
    const char* says;
  };
  const Case cases[] = {
      {"plugin:menu|new", {{"kind", "Window"}}, "unknown menu kind"},
      {"plugin:menu|new", {{"kind", "MenuItem"}, {"options", 5}}, "expected a map"},
      {"plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "x"}}}}, "exists already"},
      {"plugin:menu|new",
       {{"kind", "Predefined"}, {"options", {{"item", "Services"}}}},
       "not supported on this platform"},
      {"plugin:menu|new",
       {{"kind", "MenuItem"}, {"options", {{"accelerator", "Ctrl+"}}}},
       "invalid accelerator"},
      {"plugin:menu|new",
       {{"kind", "MenuItem"}, {"options", {{"icon", image}}}},
       "only an Icon item"},
      {"plugin:menu|append", {{"rid", item[0]}, {"items", {menu[0]}}}, "holds no items"},
      {"plugin:menu|append", {{"rid", menu[0]}, {"items", {image}}}, "not a menu"},
      {"plugin:menu|append", {{"rid", menu[0]}, {"items", {menu[0]}}}, "cannot go inside"},
      {"plugin:menu|append", {{"rid", menu[0]}, {"items", {9999}}}, "not a resource of this page"},
      {"plugin:menu|insert", {{"rid", menu[0]}, {"items", {item[0]}}}, "position"},
      {"plugin:menu|set_as_window_menu", {{"rid", item[0]}}, "not a menu or submenu"},
      {"plugin:menu|set_as_window_menu",
       {{"rid", menu[0]}, {"label", "nowhere"}},
       "may not act on the window"},
      {"plugin:menu|popup", {{"rid", menu[0]}, {"at", {{"x", "1"}}}}, "a point {x, y}"},
      {"plugin:menu|is_checked", {{"rid", item[0]}}, "no check mark"},
      {"plugin:menu|set_icon", {{"rid", item[0]}, {"icon", image}}, "not an icon item"},
      {"plugin:menu|set_icon", {{"rid", item[0]}, {"icon", menu[0]}}, "not an image"},
      {"plugin:menu|set_text",
       {{"rid", item[0]}, {"text", std::string(600, 'a')}},
       "limited to 512 bytes"},
      {"plugin:menu|text", {{"rid", image}}, "not a menu or menu item"},
      {"plugin:tray|new", {{"options", {{"menu", item[0]}}}}, "not a menu or submenu"},
      {"plugin:tray|new", {{"options", {{"icon", menu[0]}}}}, "not an image"},
      {"plugin:tray|new", {{"options", {{"id", ""}}}}, "1 to 128 bytes"},
      {"plugin:tray|set_visible", {{"rid", menu[0]}, {"visible", true}}, "not a tray icon"},
      {"plugin:tray|remove_by_id", {{"id", "none"}}, "no tray icon with the id"},
  };
  for (const Case& c : cases) {
    // The check is a substring match, so only the key phrase of each refusal is fixed here.
    EXPECT_NE(error(c.key, c.args).find(c.says), std::string::npos) << c.key << " " << c.args;
  }
  EXPECT_EQ(ok("plugin:menu|items", {{"rid", menu[0]}}), Json::array());
  EXPECT_TRUE(backend_->page_trays().shown().empty());
  EXPECT_FALSE(drawn().menu_bar().shown());
}

// Trays are held per page. Tray ids are shared across pages, so another page cannot reuse one. A
// page can hold four at once and loses them all when it navigates away.
TEST_F(MenuArea, TraysAreThePagesOwnAtMostFourAndGoWithThePage) {
  Json image = ok("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  const Json hello = {{"kind", "MenuItem"}, {"id", "hello"}};
  Json menu = ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {hello}}}}});
  Json tray =
      ok("plugin:tray|new",
         {{"options", {{"id", "t1"}, {"icon", image}, {"tooltip", "Tip"}, {"menu", menu[0]}}}});
  // The tray answer is [rid, id]; element 1 is the id the page chose.
  EXPECT_EQ(tray[1], "t1");
  // The later checks read this map after each change, so they rely on it being the backend's live
  // map rather than a snapshot.
  const auto& shown = backend_->page_trays().shown();
  ASSERT_EQ(shown.count("t1"), 1u);
  EXPECT_EQ(shown.at("t1").look.tooltip, "Tip");
  EXPECT_EQ(shown.at("t1").look.icon->rgba.size(), 4u);
  ok("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", false}});
  ok("plugin:tray|set_title", {{"rid", tray[0]}, {"title", "T"}});
  EXPECT_FALSE(shown.at("t1").look.visible);
  EXPECT_EQ(shown.at("t1").look.title, "T");
  // Showing the menu on left click is refused on this backend as not supported.
  EXPECT_NE(error("plugin:tray|set_show_menu_on_left_click", {{"rid", tray[0]}, {"onLeft", false}})
                .find("not supported"),
            std::string::npos);

  // Its menu's clicks reach the page that made it.
  ok("plugin:event|listen", {{"event", "keel://menu-event"}, {"handler", 3}});
  EXPECT_TRUE(shown.at("t1").menu.click("hello"));
  backend_->run_pending();
  EXPECT_EQ(menu_events().size(), 1u);

  // Another page sees none of it and can change none of it.
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "t1"}}), tray[0]);
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "t1"}}, "other"), nullptr);
  EXPECT_NE(error("plugin:tray|remove_by_id", {{"id", "t1"}}, "other").find("no tray icon"),
            std::string::npos);
  EXPECT_NE(error("plugin:tray|set_tooltip", {{"rid", tray[0]}, {"tooltip", "x"}}, "other")
                .find("not a resource of this page"),
            std::string::npos);
  EXPECT_NE(error("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}, "other")
                .find("not a resource of this page"),
            std::string::npos);
  EXPECT_NE(error("plugin:tray|new", {{"options", {{"id", "t1"}}}}, "other").find("exists"),
            std::string::npos);
  EXPECT_EQ(shown.at("t1").look.tooltip, "Tip");

  // Four a page; a fifth is refused until one goes.
  for (const char* id : {"t2", "t3", "t4"}) ok("plugin:tray|new", {{"options", {{"id", id}}}});
  EXPECT_NE(error("plugin:tray|new", Json::object()).find("at most 4"), std::string::npos);
  ok("plugin:tray|new", Json::object(), "other");
  EXPECT_EQ(ok("plugin:tray|remove_by_id", {{"id", "t2"}}), nullptr);
  EXPECT_EQ(shown.count("t2"), 0u);
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "t2"}}), nullptr);
  ok("plugin:tray|new", Json::object());

  // A menu the tray shows that the page lets go of leaves the tray.
  ok("plugin:resources|close", {{"rid", menu[0]}});
  EXPECT_FALSE(shown.at("t1").menu.shown());

  // The page's trays and menu bar go when it navigates away.
  Json bar = ok("plugin:menu|create_default", Json::object());
  ok("plugin:menu|set_as_window_menu", {{"rid", bar[0]}});
  backend_->navigate_page("main", "keel://localhost/next.html");
  documents_["main"] = "doc-2";
  backend_->run_pending();
  EXPECT_EQ(shown.size(), 1u);  // the other page's
  EXPECT_FALSE(drawn().menu_bar().shown());
}

}  // namespace
