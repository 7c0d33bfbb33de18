#pragma once
// Agent sessions: one conversation of an agent with its coding-agent back-end for one purpose
// (its main conversation, a quest, a review, an aside, a quick chat ...). The session record,
// its summary for listings, and the operations that create, find, list and mark sessions. None
// of them appends an event.
#include "core/db/alias.hpp"
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::runs {

// One row of agent_sessions. Fields are in the order of the JSON form.
struct AgentSession {
    Uuid id{};
    Uuid agent_id{};
    std::string role{};  // "main", "task", "aside", "review", "designer", "direct", "quick" or "action"
    std::string backend{};
    std::string model{};
    std::optional<std::string> cli_session_id{};  // the back-end's own conversation, once it named one
    std::optional<Uuid> parent_session_id{};
    std::optional<Uuid> task_id{};
    std::optional<std::string> working_dir{};
    std::string status{};  // "active", "completed", "failed" or "archived"
    nlohmann::json usage_baseline = nlohmann::json::object();
    std::int64_t context_tokens = 0;
    std::int32_t review_rounds = 0;
    std::optional<std::string> summary{};  // a task session's stored report
    std::optional<std::string> rules_hash{};
    std::optional<nlohmann::json> asked_by{};  // why the session exists
    // The rest may be left out of a query's columns; they read as none then.
    std::optional<nlohmann::json> context_sent{};
    std::optional<std::string> title{};
    std::optional<nlohmann::json> rewind{};
    std::optional<bool> review{};
    std::optional<nlohmann::json> reviewer{};
    std::optional<std::string> plan_state{};  // "planning", "clarifying", "awaiting" or "approved"
    std::optional<std::int16_t> attempt{};    // a best-of attempt, 1 to 3
    std::optional<std::string> attempt_state{};
    Timestamp created_at{};
    Timestamp updated_at{};

    // Reads the columns by name; one that is missing (other than those that may be left out),
    // NULL where it may not be, or of another type throws the database layer's DecodeError.
    static AgentSession from_row(const core::db::Row& row);
    // All 26 members in field order, absent values as null.
    void write_json(core::json::ObjectWriter& w) const;

    // A best-of attempt still competing.
    bool racing() const { return attempt_state == "running"; }
    bool planning() const { return plan_state == "planning"; }
    // The back-end and model a review of this session uses: the session's reviewer, else the
    // fallback (the agent's or quest's reviewer setting), else the session's own pair. A
    // reviewer without a back-end reviews with the session's.
    std::pair<std::string, std::string> review_target(const std::optional<nlohmann::json>& fallback) const;
};

// One session as lists and quest views show it.
struct SessionBrief {
    Uuid id{};
    Uuid agent_id{};
    std::string role{};
    std::string backend{};
    std::string model{};
    std::string status{};
    std::optional<Uuid> task_id{};
    std::optional<std::string> task_title{};
    std::optional<std::string> title{};  // the session's, else its quest's
    std::optional<std::string> summary{};
    double cost_usd = 0;       // of all its runs
    std::int64_t tokens = 0;   // input, cached input and output tokens of all its runs
    std::int64_t runs = 0;
    bool running = false;      // a run of it is queued or running
    Timestamp created_at{};
    Timestamp updated_at{};
    // May be left out of a query's columns.
    std::optional<std::string> working_dir{};
    std::optional<std::string> base_branch{};  // the quest's target branch
    std::optional<std::string> plan_state{};
    std::optional<std::int16_t> attempt{};
    std::optional<std::string> attempt_state{};

    static SessionBrief from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// What a new session is made of; the schema fills in the rest (its device, title, a main
// session's folder).
struct NewSession {
    Uuid agent_id{};
    std::string role{};
    std::string backend{};
    std::string model{};
    std::optional<Uuid> parent_session_id{};
    std::optional<Uuid> task_id{};
    std::optional<std::string> working_dir{};
    nlohmann::json usage_baseline = nlohmann::json::object();
    std::optional<nlohmann::json> asked_by{};
    std::optional<std::string> title{};
    std::optional<Uuid> runner_id{};  // a direct session's device; others follow the agent's
    std::optional<std::string> summary{};  // a main session opened with a carried-over memory
    std::optional<Uuid> id{};              // none: the database makes one
};

// Which agents' sessions a listing may show: those of `listed`, and of those only the agents in
// `private_ok` with their private conversations (main, aside, direct and quick sessions).
struct BriefScope {
    std::vector<Uuid> listed{};
    std::vector<Uuid> private_ok{};
};

// Holds the agent row (FOR SHARE) until the caller commits, so the agent cannot go in between.
// No such agent, a second active main session of the agent (SQLSTATE 23505) or a refusal of the
// schema (a parent session on another device) is an error.
Result<AgentSession> create_session_in(core::db::Session& s, const NewSession& session);
Result<std::optional<AgentSession>> get_session_in(core::db::Session& s, const Uuid& session_id);
// The agent's one active main session.
Result<std::optional<AgentSession>> main_session_in(core::db::Session& s, const Uuid& agent_id);
// The same, held FOR SHARE until the caller commits: a side conversation opened from it cannot
// see it end or be replaced meanwhile.
Result<std::optional<AgentSession>> share_main_session_in(core::db::Session& s, const Uuid& agent_id);
// Every role and status, newest first, at most 100.
Result<std::vector<AgentSession>> list_sessions_in(core::db::Session& s, const Uuid& agent_id);
// Newest change first, at most `limit`; filtered by agent and session when given.
Result<std::vector<SessionBrief>> session_briefs_in(core::db::Session& s, const std::optional<Uuid>& agent_id,
                                                    const std::optional<Uuid>& session_id, std::int64_t limit);
Result<std::vector<SessionBrief>> session_briefs_within_in(core::db::Session& s, const std::optional<Uuid>& agent_id,
                                                           const std::optional<Uuid>& session_id, std::int64_t limit,
                                                           const std::optional<BriefScope>& scope);
// The most recently changed session whose id starts with the prefix (trimmed, lower-cased and
// matched as written), among the agent's and the owner's agents' when given.
Result<std::optional<AgentSession>> find_session_for_in(core::db::Session& s, const std::optional<Uuid>& agent_id,
                                                        const std::optional<Uuid>& owner, std::string_view prefix);
// Whether the session changed; an archived session stays archived. An absent summary keeps the
// stored one.
Result<bool> set_session_status_in(core::db::Session& s, const Uuid& session_id, std::string_view status,
                                   const std::optional<std::string>& summary);
// Replaces the whole value; updated_at stays.
Result<void> set_session_asked_by_in(core::db::Session& s, const Uuid& session_id, const nlohmann::json& asked_by);

// Main conversations, asides, direct threads and quick chats: listed only for those who may see the
// agent's own talk.
bool is_private_role(std::string_view role);

// SQL: the session (its alias) is a review that a person asked for by hand.
std::string review_asked_by_hand_sql(core::db::Alias session);

// The agent whose session it is; none when there is no such session.
Result<std::optional<Uuid>> agent_of_session_in(core::db::Session& s, const Uuid& session_id);

}  // namespace nubo::runs
