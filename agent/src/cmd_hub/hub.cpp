#include "agent/src/cmd_hub/hub.hpp"

#include "core/set_once.hpp"

namespace nubo::cmd_hub {

namespace {
// The hub serves every job until the process ends.
core::SetOnce<Hub> hub;
}  // namespace

const Hub* running() { return hub.get(); }

bool install(Hub h) { return hub.set(std::move(h)); }

}  // namespace nubo::cmd_hub
