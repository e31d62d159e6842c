// The program's own assembly started by an end-to-end test: the product's context with the web
// application moved to a loopback HTTPS origin, a throwaway certificate the web view trusts for
// it, options that keep the run to itself, and the shell built and ready.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "shell/builder.hpp"
#include "shell/url.hpp"
#include "shell/url_pattern.hpp"
#include "src/lib/dispatch.hpp"
#include "src/lib/run.hpp"
#include "support/page_script.hpp"

namespace testsupport {

// A fresh directory under the system's temporary directory; empty when none could be made.
inline std::string make_temp_dir(const std::string& prefix = "keel-e2e") {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

struct Certificate {
  std::string cert;
  std::string key;
};

// A self-signed certificate for 127.0.0.1, made with the openssl command; empty on failure.
inline Certificate make_certificate(const std::string& dir, const std::string& name) {
  Certificate c{dir + "/" + name + "-cert.pem", dir + "/" + name + "-key.pem"};
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      c.key + " -out " + c.cert + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return c;
}

// The product's context under its own identifier, the main window on origin + path and the
// Remote grants admitting exactly that origin.
inline shell::AppContext context_on(const std::string& origin, const std::string& path,
                                    const std::string& identifier) {
  shell::AppContext ctx = tarvok::build_app_context(tarvok::make_asset_table());
  ctx.config.identifier = identifier;
  ctx.config.windows.at(0).url =
      shell::WindowUrl{shell::WindowUrl::External{*shell::parse_url(origin + path)}};
  auto pattern = shell::UrlPattern::parse(origin);
  for (auto& [key, grants] : ctx.access.resolved.allowed) {
    for (auto& grant : grants) {
      if (grant.page_origin.kind == shell::PageOrigin::Kind::Remote) {
        grant.page_origin.url_pattern = *pattern;
      }
    }
  }
  return ctx;
}

// No website data on disk, no GPU compositing (none under Xvfb).
inline shell::ShellOptions quiet_options() {
  shell::ShellOptions options;
  options.ephemeral = true;
  options.hardware_acceleration = false;
  return options;
}

// Quiet, and trusting the certificate for 127.0.0.1.
inline shell::ShellOptions test_options(const Certificate& cert) {
  shell::ShellOptions options = quiet_options();
  options.trusted_certificates.push_back({cert.cert, "127.0.0.1"});
  return options;
}

// What every such test keeps for the whole run: its scratch directory, the program, and the count
// of calls that reached the program's own handler.
struct ProgramRun {
  std::string dir;
  std::unique_ptr<shell::Application> app;
  std::atomic<int> own_calls{0};
};

// The program's builder, its command handler counting the calls that reach the program, so that
// a test can see refusals stop before it.
inline shell::Builder counting_builder(std::atomic<int>& own_calls) {
  shell::Builder builder = tarvok::assemble_builder();
  builder.invoke_handler([&own_calls](shell::Invoke& call) {
    ++own_calls;
    return tarvok::dispatch_command(call);
  });
  return builder;
}

// Builds the application on the GTK shell and runs the main loop until it is ready; the build's
// error, or "not ready" when the timeout passes first.
inline shell::Result<std::unique_ptr<shell::Application>> start_program(
    shell::Builder& builder, shell::AppContext ctx, std::chrono::milliseconds timeout) {
  auto app = builder.build(std::move(ctx));
  if (!app) return app.error();
  std::unique_ptr<shell::Application> started = std::move(*app);
  if (!run_until([&] { return started->ready(); }, timeout)) return shell::make_error("not ready");
  return started;
}

}  // namespace testsupport
