// The shell's page-side scripts, injected into every page in this order: the core page-API object
// window.__KEEL__, then the opener, process and updater members, then the app, path, window,
// webview, event and image members.
#pragma once

#include <string_view>
#include <vector>

namespace shell {

std::vector<std::string_view> page_api_scripts();

}  // namespace shell
