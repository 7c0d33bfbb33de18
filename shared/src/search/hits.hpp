#pragma once
// One record per kind of world search hit, read from a result row by column name and written as
// JSON in a fixed key order; and SearchResults, the sixteen lists of one search.
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/quests/decision_summary.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Row;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::search {

struct AgentHit {
    Uuid id{};
    std::string name, slug, avatar_emoji;
    std::optional<std::string> expertise;
    std::vector<std::string> tags;

    static AgentHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct MessageHit {
    std::string ref;   // the message id; "ch" and the number for a channel message
    std::string kind;  // "agent" or "channel"
    std::optional<Uuid> agent_id;
    std::optional<std::string> agent_name, agent_emoji;
    std::optional<Uuid> channel_id;
    std::optional<std::string> channel_name, channel_kind;
    std::string author, author_kind;
    std::optional<std::string> author_emoji;
    std::string excerpt;
    Timestamp created_at{};
    std::optional<Uuid> task_id;           // a quest room's quest; left out when none
    std::optional<std::string> room_kind;  // left out when none

    static MessageHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct ReportHit {
    Uuid id{};
    std::string title, folder, visibility;
    std::optional<Uuid> author_agent_id;
    std::string excerpt;
    Timestamp updated_at{};
    std::string kind;
    nlohmann::json items;
    std::optional<nlohmann::json> practice;

    static ReportHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct QuestHit {
    Uuid id{};
    std::string title, status;
    std::optional<Uuid> assigned_agent_id;
    std::optional<Timestamp> updated_at;
    bool plan_waiting = false;
    std::optional<quests::DecisionSummary> decisions;  // filled in after the read; left out when none

    static QuestHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct TodoHit {
    Uuid id{};
    std::string text, status;
    std::int16_t priority = 0;
    Timestamp added_at{};

    static TodoHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct ListHit {
    Uuid id{};
    std::string kind, name, status;
    Timestamp updated_at{};

    static ListHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct ChannelHit {
    Uuid id{};
    std::string name;
    std::optional<std::string> topic;

    static ChannelHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct ScheduleHit {
    Uuid id{};
    Uuid agent_id{};
    std::string name, kind;
    std::optional<std::string> cron_expression;
    bool enabled = false;
    std::optional<Timestamp> next_run_at;

    static ScheduleHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct FeedHit {
    Uuid id{};
    Uuid agent_id{};
    std::string name, kind;
    bool paused = false;

    static FeedHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct TeamHit {
    Uuid id{};
    std::string name, purpose;
    std::optional<Uuid> lead_agent_id;

    static TeamHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct RegionHit {
    Uuid id{};
    std::string name, theme, visibility;
    bool mine = false;

    static RegionHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct PlaceHit {
    Uuid id{};
    std::string kind, name;
    std::optional<Uuid> region_id;
    std::optional<std::string> region_name;
    nlohmann::json data;

    static PlaceHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct RuleHit {
    Uuid id{};
    std::string scope, excerpt;
    bool enabled = false;
    bool global = false;

    static RuleHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct KitHit {
    Uuid id{};
    std::string kind;  // "skill" or "mcp"
    std::string name, description;
    Uuid agent_id{};

    static KitHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct DeviceHit {
    Uuid id{};
    std::string name, platform, status;

    static DeviceHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct PersonHit {
    Uuid id{};
    std::optional<std::string> name;
    std::string email, role;

    static PersonHit from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// Every list is always written, empty or not, in this order.
struct SearchResults {
    std::vector<AgentHit> agents;
    std::vector<MessageHit> messages;
    std::vector<ReportHit> reports;
    std::vector<QuestHit> quests;
    std::vector<TodoHit> todos;
    std::vector<ListHit> lists;
    std::vector<ChannelHit> channels;
    std::vector<ScheduleHit> schedules;
    std::vector<FeedHit> feeds;
    std::vector<TeamHit> teams;
    std::vector<RegionHit> regions;
    std::vector<PlaceHit> places;
    std::vector<RuleHit> rules;
    std::vector<KitHit> kit;
    std::vector<DeviceHit> devices;
    std::vector<PersonHit> people;

    void write_json(core::json::ObjectWriter& w) const;
};

}  // namespace nubo::search
