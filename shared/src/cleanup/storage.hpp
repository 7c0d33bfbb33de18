#pragma once
// How much database space a person's agents take, what was cleaned up, and how the person's
// devices use their workspaces. Measures every row of each agent: for an explicit request, not a
// hot path.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/cleanup/workspace_use.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::cleanup {

// One agent's rows and their sizes: messages, runs, run steps and events.
struct AgentStorage {
    Uuid agent_id{};
    std::string name{};
    std::string slug{};
    std::int64_t messages = 0;
    std::int64_t message_bytes = 0;
    std::int64_t runs = 0;
    std::int64_t run_bytes = 0;
    std::int64_t steps = 0;
    std::int64_t step_bytes = 0;
    std::int64_t events = 0;
    std::int64_t event_bytes = 0;
    std::int64_t total_bytes = 0;
    std::optional<Timestamp> last_active{};  // its latest message or run

    static AgentStorage from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// One clean-up of world_cleanups.
struct PastCleanup {
    std::string kind{};
    std::optional<Uuid> agent_id{};
    std::optional<Uuid> by_agent_id{};
    std::int32_t older_than = 0;
    std::int64_t rows_removed = 0;
    std::int64_t bytes_freed = 0;
    Timestamp created_at{};

    static PastCleanup from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct StorageReport {
    std::vector<AgentStorage> agents{};  // largest first
    std::int64_t total_bytes = 0;
    std::vector<PastCleanup> cleanups{};  // the last 20, newest first
    std::vector<WorkspaceUse> workspaces{};

    void write_json(core::json::ObjectWriter& w) const;
};

// The person's agents in the organisation (an absent organisation: the agents without one), their
// clean-ups there, and their devices.
Result<StorageReport> storage_report_in(core::db::Session& s, const Uuid& user_id, const std::optional<Uuid>& org_id);

}  // namespace nubo::cleanup
