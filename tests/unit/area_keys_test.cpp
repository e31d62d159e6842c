// Every key of the shell's own areas, called through the application core from an admitted
// page, gets a defined answer (a value or a clear error), never "not found"; images made from
// pixels are the page's resources, and only the local pages may read one from a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_core.hpp"
#include "headless/headless_backend.hpp"
#include "shell/builder.hpp"
#include "support/local_context.hpp"

namespace {

using shell::Json;
using shell::headless::HeadlessBackend;

// The keys of the shell's areas in the golden list of every admitted key.
std::vector<std::string> area_keys() {
  std::ifstream in(std::string(TARVOK_SOURCE_DIR) + "/tests/unit/data/access_keys.golden");
  std::vector<std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    for (const char* area :
         {"app", "event", "image", "menu", "path", "tray", "webview", "window"}) {
      if (line.starts_with(std::string("plugin:") + area + "|")) keys.push_back(line);
    }
  }
  return keys;
}

shell::AppContext test_context(const std::vector<std::string>& keys) {
  std::vector<std::string> granted = keys;
  granted.push_back("plugin:resources|close");
  shell::AppContext ctx =
      testsupport::local_context({.identifier = "org.keel.area-keys", .local_keys = granted});
  // The same keys to a remote page in the same window.
  for (auto& entry : ctx.access.resolved.allowed) {
    entry.second.push_back(testsupport::remote_grant("https://app.example", "main"));
  }
  return ctx;
}

class AreaKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = area_keys();
    auto backend = std::make_unique<HeadlessBackend>();
    backend_ = backend.get();
    auto app = shell::Builder().build(test_context(keys_), std::move(backend));
    ASSERT_TRUE(app) << app.message();
    app_ = std::move(*app);
    ASSERT_TRUE(backend_->run_until([&] { return app_->ready(); }));
  }

  // [ok, value] of the answer, or a refusal text.
  Json call(const std::string& key, const Json& args) {
    Json text = Json::array({++id_, key, args});
    auto r = backend_->call("main", text.dump(), document_);
    backend_->run_until([&] { return r->settled(); });
    if (!r->answer) return Json("refused: " + r->refusal.value_or("unsettled"));
    Json reply = Json::parse(*r->answer);
    return Json::array({reply[1], reply[2]});
  }

  std::vector<std::string> keys_;
  HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::Application> app_;
  std::string document_ = "doc-1";
  int id_ = 0;
};

TEST_F(AreaKeys, EveryKeyAnswersSomethingDefined) {
  ASSERT_EQ(keys_.size(), 96u);  // resources|close is answered by the core's own facility
  // Closing the calling window goes last.
  std::stable_partition(keys_.begin(), keys_.end(),
                        [](const std::string& k) { return k != "plugin:webview|webview_close"; });
  for (const std::string& key : keys_) {
    SCOPED_TRACE(key);
    Json answer = call(key, Json::object());
    ASSERT_TRUE(answer.is_array()) << answer;
    if (answer[0] == false) {
      const std::string text = answer[1].get<std::string>();
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(text.find("not found"), std::string::npos) << text;
      EXPECT_EQ(text.find("not allowed"), std::string::npos) << text;
    }
  }
}

TEST_F(AreaKeys, ImagesFromPixelsAndFilesOnlyForTheLocalPages) {
  const Json rgba = Json::array({1, 2, 3, 4, 5, 6, 7, 8});
  Json made = call("plugin:image|new", {{"rgba", rgba}, {"width", 2}, {"height", 1}});
  ASSERT_EQ(made[0], true) << made;
  const Json rid = made[1];
  EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}),
            Json::parse(R"([true, {"height": 1, "width": 2}])"));
  EXPECT_EQ(call("plugin:image|rgba", {{"rid", rid}}), Json::array({true, rgba}));
  // Pixels that do not match the sides, and sides out of range, make nothing.
  for (const Json& args : {Json{{"rgba", rgba}, {"width", 1}, {"height", 1}},
                           Json{{"rgba", Json::array()}, {"width", 0}, {"height", 1}},
                           Json{{"rgba", {256, 0, 0, 0}}, {"width", 1}, {"height", 1}}}) {
    EXPECT_EQ(call("plugin:image|new", args)[0], false) << args;
  }
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}), Json::array({true, nullptr}));
  EXPECT_EQ(call("plugin:image|size", {{"rid", rid}})[0], false);

  // A local page may name a file (this backend has no decoder, and says so); a remote page may
  // not, whatever the file.
  Json local = call("plugin:image|from_path", {{"path", "/nonexistent/picture.png"}});
  EXPECT_EQ(local, Json::array({false, "cannot read the image file /nonexistent/picture.png"}));
  backend_->navigate_page("main", "https://app.example/");
  document_ = "doc-2";
  EXPECT_EQ(call("plugin:image|from_path", {{"path", "/nonexistent/picture.png"}}),
            Json::array({false, "plugin:image|from_path is for the local pages only"}));
  // Pixels are fine from anywhere.
  EXPECT_EQ(call("plugin:image|new", {{"rgba", rgba}, {"width", 1}, {"height", 2}})[0], true);
}

}  // namespace
