#include "agent/src/screen/screen.hpp"

#include "agent/src/device/switches.hpp"

#include <filesystem>

namespace nubo::screen {

bool installed() {
    std::error_code ec;
    return std::filesystem::is_regular_file("/usr/sbin/screencapture", ec) && !device::switched_off("WORLD_SCREEN");
}

}  // namespace nubo::screen
