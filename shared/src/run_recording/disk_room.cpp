#include "shared/src/run_recording/disk_room.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <sys/statvfs.h>

namespace nubo::run_recording {

namespace {
// Sizes people read are in GB of 10^9 bytes, with one decimal.
std::string gb(double bytes) { return fmt::format("{:.1f}", bytes / 1e9); }
}  // namespace

std::optional<DiskSpace> disk_space(std::string_view path) {
    std::string p(path);
    if (p.find('\0') != std::string::npos) return std::nullopt;
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
    double fragment = static_cast<double>(st.f_frsize);
    return DiskSpace{fragment * static_cast<double>(st.f_bavail), fragment * static_cast<double>(st.f_blocks)};
}

double free_bytes(std::string_view path) {
    auto space = disk_space(path);
    return space ? space->free : std::numeric_limits<double>::max();
}

double run_floor_of(const std::optional<DiskSpace>& space) {
    return space ? std::min(space->total / 10.0, kRunFloorBytes) : kRunFloorBytes;
}

double run_floor(std::string_view path) { return run_floor_of(disk_space(path)); }

bool room_in(const std::optional<DiskSpace>& space) { return !space || space->free >= run_floor_of(space); }

bool has_room(std::string_view path) { return room_in(disk_space(path)); }

std::string no_room_message(double free) {
    return "No space left on device: this device has only " + gb(free) +
           " GB free, so Nubo did not start this run. It waits and starts by itself once there is room.";
}

std::string cleared_note(std::uint64_t cleared) {
    if (cleared == 0) return {};
    return " Nubo already cleared " + gb(static_cast<double>(cleared)) +
           " GB of build output and test data from quests that were not running, which was not enough.";
}

std::string no_room_to_start_message(std::uint64_t cleared, double free) {
    return "No space left on device: this device has only " + gb(free) +
           " GB free, so Nubo did not create the quest's workspace." + cleared_note(cleared) +
           " Start the quest again once there is room.";
}

}  // namespace nubo::run_recording
