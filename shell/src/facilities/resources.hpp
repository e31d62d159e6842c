// "plugin:resources|close" {rid}: the page releases a resource handle of its own.
#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace shell {

std::unique_ptr<Plugin> make_resources_plugin();

}  // namespace shell
