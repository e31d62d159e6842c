// The shell's own command areas served by the application core: windows by label from the core,
// their native state, the monitors and directories from its backend.
#pragma once

#include <memory>

#include "areas/area_host.hpp"

namespace shell {

class AppCore;

std::shared_ptr<areas::AreaHost> make_core_area_host(AppCore& core);

}  // namespace shell
