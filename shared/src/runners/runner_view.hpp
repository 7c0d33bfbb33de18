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

}  // namespace nubo::runners
