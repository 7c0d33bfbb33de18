#pragma once
// A device as the runner store hands it out, and what its reported capabilities say.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::runners {

struct RunnerView {
    Uuid id{};
    std::string name{};
    std::string platform{};  // "macos" for a Mac
    std::string status{};    // "online", "offline", "paused" or "revoked"
    std::optional<Timestamp> last_seen_at{};
    Uuid owner_user_id{};
    nlohmann::json capabilities = nlohmann::json::object();
    Timestamp created_at{};
    bool shared = false;
    bool screen_access = false;
    bool app_control = false;

    // By column name; screen_access and app_control read false when not selected.
    static RunnerView from_row(const core::db::Row& row);
    // All eleven members in this order; last_seen_at null when the device never beat.
    void write_json(core::json::ObjectWriter& w) const;
};

// The platform of a device whose registration names none.
std::string_view default_platform();
// Registered as "macos", or reporting "platform": "macos" in its capabilities (exact case).
bool is_mac(const RunnerView& runner);

struct SharedFolder {
    Uuid id{};
    std::string name{};
    bool operator==(const SharedFolder&) const = default;
};
// The entries of "folders" with a UUID text "id" and a text "name", in order; others skipped.
std::vector<SharedFolder> shared_folders(const nlohmann::json& capabilities);

// Choices over a list of devices, in list order.
// The first whose lower-cased name is the reference (lower-cased), or whose id text starts with it.
const RunnerView* find_device(const std::vector<RunnerView>& runners, std::string_view reference);
// Every one whose lower-cased name contains the query (lower-cased).
std::vector<RunnerView> search_devices(const std::vector<RunnerView>& runners, std::string_view query);
// The one with this id, when it is the person's and not revoked.
const RunnerView* chosen_device(const std::vector<RunnerView>& runners, const Uuid& id, const Uuid& person);

}  // namespace nubo::runners
