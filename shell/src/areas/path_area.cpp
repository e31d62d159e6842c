// "plugin:path|…": path arithmetic and the well-known directories.
#include "areas/area_args.hpp"
#include "areas/area_plugin.hpp"
#include "areas/path.hpp"
#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/args.hpp"

namespace shell::areas {
namespace {

// Reads a string argument and runs check_path on it; a failure is reported as an invalid-argument
// error naming this command and key.
Result<std::string> read_path(const Invoke& call, std::string_view key) {
  auto path = read_string_arg(call, key);
  if (!path) return path.error();
  if (auto checked = check_path(*path); !checked) {
    return make_error(invalid_args_text(call.command, key, checked.message()));
  }
  return path;
}

Result<std::vector<std::string>> read_paths(const Invoke& call) {
  auto paths = read_string_list_arg(call, "paths", kMaxPathParts);
  if (!paths) return paths.error();
  std::size_t total = 0;
  for (const std::string& p : *paths) {
    // Each part adds one byte for the separator join may place after it, so the sum bounds the
    // joined length: two parts of 16383 bytes total exactly 32768 and pass, while one byte more
    // fails.
    total += p.size() + 1;
    if (auto checked = check_path(p); !checked || total > kMaxPathBytes) {
      // A part's own NUL or length failure is reported before the combined-length message.
      return make_error(invalid_args_text(
          call.command, "paths", checked ? "the paths are too long together" : checked.message()));
    }
  }
  return paths;
}

class PathArea final : public AreaPlugin {
 public:
  explicit PathArea(std::shared_ptr<AreaHost> host) : AreaPlugin("path", std::move(host)) {}

 protected:
  std::optional<Answer> serve(std::string_view command, Invoke& call) override {
    if (command == "join" || command == "resolve") {
      auto paths = read_paths(call);
      if (!paths) return Answer(paths.error());
      if (command == "join") return answer(join(*paths));
      // resolve uses the host's working directory as cwd, in native path style.
      return answer(resolve(*paths, host().working_directory()));
    }
    if (command == "normalize" || command == "dirname" || command == "extname" ||
        command == "is_absolute" || command == "basename") {
      auto path = read_path(call, "path");
      if (!path) return Answer(path.error());
      if (command == "normalize") return answer(normalize(*path));
      if (command == "dirname") return answer(dirname(*path));
      if (command == "extname") return answer(extname(*path));
      if (command == "is_absolute") return answer(is_absolute(*path));
      // ext is read only for basename; when it is absent, nothing is cut off.
      auto ext = read_optional_string_arg(call, "ext");
      if (!ext) return Answer(ext.error());
      return answer(basename(*path, *ext));
    }
    if (command == "resolve_directory") {
      auto directory = read_string_arg(call, "directory");
      if (!directory) return Answer(directory.error());
      auto sub = read_optional_string_arg(call, "path");
      if (!sub) return Answer(sub.error());
      // A given sub-path gets the same NUL and length check as other paths before any directory is
      // looked up.
      if (*sub) {
        if (auto checked = check_path(**sub); !checked) {
          return Answer(make_error(invalid_args_text(call.command, "path", checked.message())));
        }
      }
      const AppContext* context = call.app != nullptr ? call.app->context() : nullptr;
      const std::string identifier = context != nullptr ? context->config.identifier : "";
      // Directory names beginning with "app" need the application's identifier, so they fail
      // before the desktop is asked when there is no calling application or it has no identifier.
      if (identifier.empty() && directory->starts_with("app")) {
        return Answer(make_error("the application has no identifier"));
      }
      auto desktop = host().desktop();
      if (!desktop) return Answer(desktop.error());
      auto dir = resolve_directory(*directory, identifier, (*desktop)->directories());
      if (!dir) return Answer(dir.error());
      if (!*sub) return answer(*dir);
      // The sub-path is appended to the resolved directory and the result is normalized in native
      // style.
      return answer(join({*dir, **sub}));
    }
    // Commands this area does not know get no answer from it.
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path_area(std::shared_ptr<AreaHost> host) {
  return std::make_unique<PathArea>(std::move(host));
}

}  // namespace shell::areas
