// The self-update facility with its parts chosen by the caller: tests reach a loopback server
// with a throwaway authority and install into a directory of their own.
#pragma once

#include <functional>
#include <memory>

#include "http_client.hpp"
#include "shell/plugin.hpp"
#include "update_installer.hpp"

namespace shell {

struct UpdaterParts {
  std::function<std::unique_ptr<HttpClient>()> http_client = make_http_client;
  std::function<std::unique_ptr<UpdateInstaller>(const UpdaterConfig&)> installer =
      make_running_program_installer;
};

std::unique_ptr<Plugin> make_updater_plugin(UpdaterParts parts);

}  // namespace shell
