#pragma once
// Whether the disk that holds some work has room for a run, and the sentences that say it has
// not. A disk that cannot be measured never blocks work.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::run_recording {

// 5 GiB: the free space every disk of 50 GiB or more needs; smaller disks need a tenth of their size.
inline constexpr double kRunFloorBytes = 5'368'709'120.0;

struct DiskSpace {
    double free = 0;   // bytes available to unprivileged users
    double total = 0;  // bytes of the whole file system
};

// The file system that holds `path`; none when it cannot be measured.
std::optional<DiskSpace> disk_space(std::string_view path);
// The free bytes, or the largest finite double when the disk cannot be measured.
double free_bytes(std::string_view path);
// A tenth of the disk, at most 5 GiB; 5 GiB when the disk cannot be measured.
double run_floor(std::string_view path);
double run_floor_of(const std::optional<DiskSpace>& space);
// Free space at least the floor (equal counts as room), on one reading of the disk.
bool has_room(std::string_view path);
bool room_in(const std::optional<DiskSpace>& space);

// A run that waits in the queue for space.
std::string no_room_message(double free);
// " Nubo already cleared 12.0 GB of ...", or nothing when nothing was cleared.
std::string cleared_note(std::uint64_t cleared);
// A quest whose workspace was not created.
std::string no_room_to_start_message(std::uint64_t cleared, double free);

}  // namespace nubo::run_recording
