#include "agent/src/device/switches.hpp"

#include "core/env.hpp"
#include "core/text.hpp"

namespace nubo::device {

bool switched_off(const char* name) {
    auto value = core::env::get(name);
    if (!value) return false;
    auto v = core::text::trim(*value);
    return v == "0" || v == "false" || v == "off";
}

}  // namespace nubo::device
