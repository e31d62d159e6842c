// "plugin:opener|open_url": opens an address with the desktop's default handler, within the scope
// that travels with the admitted call. Only the launch is the platform's.
#include "shell/app_handle.hpp"
#include "shell/args.hpp"
#include "shell/glob.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

namespace shell {
namespace {

bool entry_matches(const Json& entry, std::string_view url) {
  if (!entry.is_object()) return false;
  auto it = entry.find("url");
  if (it == entry.end() || !it->is_string()) return false;
  auto glob = Glob::parse(it->get<std::string>());
  return glob && glob->matches(url);
}

// Allowed by some scope entry and denied by none; an entry names no program, so a call that
// names one is never in scope.
bool in_scope(const AdmittedCall& grant, std::string_view url, bool names_program) {
  if (names_program) return false;
  bool allowed = false;
  for (const AccessScope& scope : grant.scopes) {
    for (const Json& entry : scope.deny_entries) {
      if (entry_matches(entry, url)) return false;
    }
    for (const Json& entry : scope.allow_entries) {
      if (entry_matches(entry, url)) allowed = true;
    }
  }
  return allowed;
}

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions options) : options_(options) {}
  std::string_view name() const override { return "opener"; }

  bool handle(std::string_view command, Invoke& call) override {
    if (command != "open_url") return false;
    auto url = read_string_arg(call, "url");
    if (!url) {
      call.resolver.reject(Json(url.message()));
      return true;
    }
    std::optional<std::string> program;
    if (const Json* args = std::get_if<Json>(&call.payload); args && args->is_object()) {
      auto it = args->find("with");
      if (it != args->end() && !it->is_null()) {
        if (!it->is_string()) {
          call.resolver.reject(
              Json(invalid_args_text(call.command, "with", invalid_type_text(*it, "a string"))));
          return true;
        }
        program = it->get<std::string>();
      }
    }
    if (!in_scope(call.grant, *url, program.has_value())) {
      std::string text = "Not allowed to open url " + *url;
      if (program) text += " with " + *program;
      call.resolver.reject(Json(text));
      return true;
    }
    if (call.app == nullptr) {
      call.resolver.reject(Json("failed to open " + *url));
      return true;
    }
    if (auto opened = call.app->open_url(*url); !opened) {
      call.resolver.reject(Json(opened.message()));
      return true;
    }
    call.resolver.resolve(nullptr);
    return true;
  }

 private:
  OpenerOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options) {
  return std::make_unique<OpenerPlugin>(options);
}

}  // namespace shell
