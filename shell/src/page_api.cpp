#include "shell/page_api.hpp"

#include "page_api_scripts.inc"

namespace shell {

std::vector<std::string_view> page_api_scripts() {
  return {kCoreScript, kOpenerScript, kProcessScript, kUpdaterScript, kAppScript,
          kPathScript, kWindowScript, kWebviewScript, kEventScript,   kImageScript};
}

}  // namespace shell
