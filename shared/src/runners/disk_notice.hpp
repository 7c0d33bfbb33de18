#pragma once
// A device's report that its disk ran low, and the notice its owner gets about it.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::runners {

struct DiskFolder {
    std::string name{};
    std::uint64_t bytes = 0;
    std::optional<Uuid> quest{};

    static DiskFolder read_json(core::json::Reader& r);
    // "quest" only when present, in the runner's post and in event payloads alike.
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const DiskFolder&) const = default;
};

// A runner's report that its disk ran low: the four counts it must give, then what older runners
// may leave out.
struct DiskNotice {
    std::uint64_t free_bytes = 0;
    std::uint64_t freed_bytes = 0;
    std::uint64_t removed = 0;  // closed quest folders deleted
    bool still_low = false;
    std::vector<DiskFolder> folders{};  // the biggest
    std::uint64_t caches_bytes = 0;   // build output cleared from quests that were not running
    std::uint64_t held_bytes = 0;     // build output of running quests, left in place
    std::vector<DiskFolder> kept{};     // still used by a program the person started
    std::vector<DiskFolder> unowned{};  // belong to no quest on the device
    std::uint64_t outside_bytes = 0;  // what the person must free outside the system's folders

    // What was cleared; each sentence starts with a blank.
    std::string cleared() const;
    // What is left to do; each sentence starts with a blank.
    std::string left() const;
    // The whole notice for the owner of the device `name`.
    std::string message(std::string_view name) const;

    static DiskNotice read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const DiskNotice&) const = default;
};

// Decimal gigabytes with one decimal: "1.2 GB".
std::string size_text(std::uint64_t bytes);
// "name (1.2 GB), name (0.3 GB)".
std::string folder_names(const std::vector<DiskFolder>& folders);

// Tells the device's owner through a "runner.disk_low" event, at most once an hour per device;
// folders of the owner's quests show the quest's title in double quotes. Whether it told.
Result<bool> warn_disk_low_in(core::db::Session& s, const Uuid& runner_id, const DiskNotice& notice);

}  // namespace nubo::runners
