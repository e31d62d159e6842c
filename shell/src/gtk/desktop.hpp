// The monitors, the pointer and the user's directories as GDK and GLib report them.
#pragma once

#include <memory>

#include "areas/area_host.hpp"

namespace shell::gtk {

std::unique_ptr<areas::Desktop> make_desktop();

}  // namespace shell::gtk
