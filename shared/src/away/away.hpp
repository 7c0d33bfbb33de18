#pragma once
// What a person's agents did while the person was away: finished quests, routine runs, new
// reports and message counts, over one window.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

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

namespace nubo::away {

struct AwayQuest {
    Uuid id{};
    std::string title;
    std::string status;
    std::optional<std::string> pr_url;
    std::optional<Uuid> agent_id;
    std::optional<Timestamp> updated_at;

    static AwayQuest from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct AwayRoutine {
    Uuid agent_id{};
    std::string name;
    std::int64_t runs = 0;
    bool heartbeat = false;

    static AwayRoutine from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct AwayReport {
    Uuid id{};
    std::string title;
    std::string kind;
    std::optional<Uuid> author_agent_id;

    static AwayReport from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct AwayMessages {
    Uuid agent_id{};
    std::int64_t messages = 0;

    static AwayMessages from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct AwaySummary {
    Timestamp since{};
    std::vector<AwayQuest> quests;
    std::vector<AwayRoutine> routines;
    std::vector<AwayReport> reports;
    std::vector<AwayMessages> messages;

    void write_json(core::json::ObjectWriter& w) const;
};

// The four lists of the person's agents in the organisation since `since`, each of at most
// `limit` rows.
Result<AwaySummary> away_summary_in(core::db::Session& s, const Uuid& user, const Uuid& org, Timestamp since,
                                    std::int64_t limit);

}  // namespace nubo::away
