// Building and running on this platform's backend: part of each backend's library, so that
// programs which bring their own backend (tests) need none at link time.
#include <cstdlib>

#include "backend.hpp"
#include "shell/builder.hpp"

namespace shell {

Result<std::unique_ptr<Application>> Builder::build(AppContext context) {
  auto backend = make_platform_backend(options_);
  return build(std::move(context), std::move(backend));
}

Error Builder::run(AppContext context) {
  auto app = build(std::move(context));
  if (!app) return app.error();
  int code = (*app)->run();
  // From this thread, so that its thread_local objects (held input) are released; the
  // application itself is left to the process's end.
  (void)app.value().release();
  std::exit(code);
}

}  // namespace shell
