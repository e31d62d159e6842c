// The main loop while the page downloads an update: an idle callback's delay (the time from
// queueing it to its run) with the page at rest, against the same while the real page at the
// application's origin downloads a 64 MiB artifact with a progress callback. One frame is 16 ms;
// the download must keep every delay under it. Runs under an X server of its own when $DISPLAY
// is unset.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "gtk_backend.hpp"
#include "shell/builder.hpp"
#include "shell/url.hpp"
#include "shell/url_pattern.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_ca.hpp"
#include "unit/updater/signing_key.hpp"
#include "updater/http_client_testing.hpp"
#include "updater/updater_facility.hpp"
#include "x11/xvfb_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using shell::Json;

constexpr std::size_t kArtifactSize = 64u << 20;
constexpr int kRuns = 3;
constexpr auto kProbeEvery = 2ms;
constexpr auto kRestTime = 1500ms;

// Queues an idle callback every few milliseconds and records how long each waited to run.
class IdleProbe {
 public:
  IdleProbe() {
    timer_ = g_timeout_add(static_cast<guint>(kProbeEvery.count()), &IdleProbe::on_timer, this);
  }
  ~IdleProbe() {
    g_source_remove(timer_);
    for (guint id : pending_) g_source_remove(id);
  }
  std::vector<double> delays_ms;

 private:
  struct Shot {
    IdleProbe* probe;
    Clock::time_point queued;
    guint id;
  };
  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<IdleProbe*>(data);
    auto* shot = new Shot{self, Clock::now(), 0};
    shot->id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &IdleProbe::on_idle, shot,
                               [](gpointer d) { delete static_cast<Shot*>(d); });
    self->pending_.push_back(shot->id);
    return G_SOURCE_CONTINUE;
  }
  static gboolean on_idle(gpointer data) {
    auto* shot = static_cast<Shot*>(data);
    auto* self = shot->probe;
    self->delays_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - shot->queued).count());
    std::erase(self->pending_, shot->id);
    return G_SOURCE_REMOVE;
  }
  guint timer_ = 0;
  std::vector<guint> pending_;
};

gboolean keep_ticking(gpointer) {
  return G_SOURCE_CONTINUE;
}

// Runs the main loop as the program does (blocking iterations) until cond holds.
bool run_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // A tick, so the blocking iteration comes back to look at cond.
  guint wake = g_timeout_add(10, &keep_ticking, nullptr);
  bool met = false;
  while (!(met = cond()) && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  return met;
}

// Starts an async function body in the page; done and text are set when it settles.
struct Evaluation {
  bool done = false;
  std::string text;
};
std::shared_ptr<Evaluation> start_eval(WebKitWebView* view, const std::string& body) {
  auto out = std::make_shared<Evaluation>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Evaluation>> holder(
            static_cast<std::shared_ptr<Evaluation>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          gchar* s = jsc_value_to_string(value);
          (*holder)->text = s;
          g_free(s);
          g_object_unref(value);
        } else {
          (*holder)->text = std::string("JS error: ") + error->message;
          g_error_free(error);
        }
        (*holder)->done = true;
      },
      new std::shared_ptr<Evaluation>(out));
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "updater_loop_bench: %s\n", why.c_str());
  return 1;
}

int run() {
  testsupport::TempDir dir("keel-updater-loop-bench");
  const auto ca = testsupport::make_throwaway_ca(dir.path());
  if (!ca.ok) return fail("openssl failed");
  const auto key = testsupport::make_signing_key(dir.path(), "update");
  if (key.public_text.empty()) return fail("minisign failed");
  std::string artifact(kArtifactSize, '\0');
  randombytes_buf(artifact.data(), artifact.size());
  testsupport::write_file(dir / "artifact", artifact);
  const std::string signature = key.sign(dir / "artifact");
  if (signature.empty()) return fail("minisign could not sign");

  testsupport::TestServer server(ca.server_cert, ca.server_key);
  if (!server.ok()) return fail("no loopback server");
  const std::string origin = "https://127.0.0.1:" + std::to_string(server.port());
  server.route("/app.html", [](const testsupport::TestRequest&, testsupport::TestConnection& c) {
    c.respond(200, "<!doctype html><title>app</title><p>app", "Content-Type: text/html\r\n");
  });
  const Json manifest = {
      {"version", "0.3.0"},
      {"platforms", {{"linux-x86_64", {{"url", origin + "/tarvok"}, {"signature", signature}}}}}};
  server.route("/latest.json",
               [&](const testsupport::TestRequest&, testsupport::TestConnection& c) {
                 c.respond(200, manifest.dump(), "Content-Type: application/json\r\n");
               });
  server.route("/tarvok", [&](const testsupport::TestRequest&, testsupport::TestConnection& c) {
    c.respond(200, artifact);
  });

  shell::AppContext ctx = tarvok::build_app_context(tarvok::make_asset_table());
  ctx.config.identifier = "com.tarvok.desktop.updater-loop-bench";
  ctx.config.windows.at(0).url =
      shell::WindowUrl{shell::WindowUrl::External{*shell::parse_url(origin + "/app.html")}};
  const auto pattern = shell::UrlPattern::parse(origin);
  if (!pattern) return fail(pattern.message());
  for (auto& [command, grants] : ctx.access.resolved.allowed) {
    for (auto& grant : grants) {
      if (grant.page_origin.kind == shell::PageOrigin::Kind::Remote) {
        grant.page_origin.url_pattern = *pattern;
      }
    }
  }
  ctx.config.plugins["updater"]["endpoints"] = Json::array({origin + "/latest.json"});
  ctx.config.plugins["updater"]["pubkey"] = base64(key.public_text);

  shell::UpdaterParts parts;
  parts.http_client = [ca_file = ca.ca_cert] { return shell::make_http_client_trusting(ca_file); };
  parts.installer = [program = dir / "never-installed"] {
    return shell::make_executable_replacer(program);
  };
  shell::Builder builder;
  builder.plugin(shell::make_updater_plugin(std::move(parts)));
  shell::ShellOptions options;
  options.ephemeral = true;
  options.hardware_acceleration = false;
  options.trusted_certificates.push_back({ca.server_cert, "127.0.0.1"});
  builder.options(options);
  auto app = builder.build(std::move(ctx));
  if (!app) return fail(app.message());
  if (!run_until([&] { return (*app)->ready(); }, 60s)) return fail("the window never came up");
  WebKitWebView* view = shell::gtk::web_view(**app, "main");
  if (view == nullptr) return fail("no web view");
  {
    std::shared_ptr<Evaluation> ready;
    const bool up = run_until(
        [&] {
          if (ready && ready->done && ready->text == "true") return true;
          if (!ready || ready->done) {
            ready = start_eval(view, "return String(!!(window.__KEEL__ && __KEEL__.updater));");
          }
          return false;
        },
        60s);
    if (!up) return fail("the page API never came up");
  }

  const std::string download = R"JS(
let events = 0;
const update = await window.__KEEL__.updater.check();
if (!update) return "no update";
await update.download(() => { ++events; });
await update.close();
return "events " + events;)JS";

  std::printf("idle-callback delay, ms          p50      p99      max   probes\n");
  auto line = [](const char* what, const std::vector<double>& d) {
    std::printf("%-28s %8.2f %8.2f %8.2f %8zu\n", what, percentile(d, 0.5), percentile(d, 0.99),
                percentile(d, 1.0), d.size());
  };
  double worst_ratio = 0, worst_max = 0;
  for (int r = 0; r < kRuns; ++r) {
    std::vector<double> rest, busy;
    {
      IdleProbe probe;
      const auto until = Clock::now() + kRestTime;
      run_until([&] { return Clock::now() >= until; }, kRestTime + 1s);
      rest = probe.delays_ms;
    }
    std::string outcome;
    {
      IdleProbe probe;
      auto eval = start_eval(view, download);
      if (!run_until([&] { return eval->done; }, 180s)) return fail("the download never ended");
      outcome = eval->text;
      busy = probe.delays_ms;
    }
    if (outcome.rfind("events ", 0) != 0) return fail("the download failed: " + outcome);
    std::printf("run %d (%s)\n", r + 1, outcome.c_str());
    line("  page at rest", rest);
    line("  page downloading", busy);
    const double ratio = percentile(busy, 0.99) / std::max(percentile(rest, 0.99), 1e-3);
    std::printf("  p99 ratio downloading / at rest: %.2f\n", ratio);
    worst_ratio = std::max(worst_ratio, ratio);
    worst_max = std::max(worst_max, percentile(busy, 1.0));
  }
  std::printf("worst p99 ratio %.2f; longest delay while downloading %.2f ms (one frame: 16 ms)\n",
              worst_ratio, worst_max);
  return 0;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  std::unique_ptr<x11test::XvfbServer> xvfb;
  if (std::getenv("DISPLAY") == nullptr) {
    xvfb = std::make_unique<x11test::XvfbServer>(1280, 800);
    if (!xvfb->running()) return fail(xvfb->error());
    setenv("DISPLAY", xvfb->display_name().c_str(), 1);
  }
  testsupport::TempDir runtime("keel-updater-loop-run");
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const int status = run();
  std::fflush(nullptr);
  if (xvfb) xvfb->stop();
  std::_Exit(status);
}
