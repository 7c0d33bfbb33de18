#include "agent/src/apps/apps.hpp"

#include "agent/src/browser/setup.hpp"
#include "agent/src/device/switches.hpp"

namespace nubo::apps {

bool installed() { return !device::switched_off("WORLD_APPS") && browser::trusted_program("agent-desktop").has_value(); }

}  // namespace nubo::apps
