#pragma once
// A quest the server reports as closed, so that a runner may clear the quest's folders: one entry
// of the answer to the runner's workspaces request.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <cstdint>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::runners {

struct ClosedTask {
    Uuid id{};
    std::string status{};  // "deleted", "cancelled", "done" or "failed"
    // The latest of the quest's last change and its runs' ends; none when none is known.
    std::optional<Timestamp> idle_since{};

    static ClosedTask read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;  // all three keys, null when none
    bool operator==(const ClosedTask&) const = default;
};

// A quest the server matched to a folder-name prefix that the runner asked about.
struct PrefixMatch {
    std::string prefix{};
    Uuid id{};

    static PrefixMatch read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const PrefixMatch&) const = default;
};

// The answer to a runner's workspaces request. Every list may be left out (empty), never null.
struct ClosedTasks {
    std::vector<Uuid> closed{};  // closed quests without details (older servers)
    std::vector<ClosedTask> entries{};
    std::vector<Uuid> closed_sessions{};
    std::vector<PrefixMatch> quests{};

    static ClosedTasks read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const ClosedTasks&) const = default;
};

// A runner's question about the folders it holds; what the body holds picks the question: a
// non-empty `prefixes`, else a non-empty `sessions`, else the quests of `tasks`. All may be left out.
struct WorkspaceTasks {
    std::vector<Uuid> tasks{};
    std::vector<Uuid> sessions{};
    bool pressure = false;
    bool idle = false;
    std::vector<std::string> prefixes{};

    static WorkspaceTasks read_json(core::json::Reader& r);
};

inline constexpr std::size_t kMostPrefixes = 500;
inline constexpr std::int64_t kIdleTaskSecs = 7200;

// Of the prefixes, those of exactly 12 hexadecimal digits (the first 500) that name exactly one
// quest the runner may see, in lower case with that quest. Matched as a range of ids.
Result<std::vector<PrefixMatch>> quests_by_prefix_in(core::db::Session& s, const std::vector<std::string>& prefixes,
                                                     const Uuid& runner_id);
// Of the sessions, those whose folders may go: visible to the runner, no queued or running run,
// idle over an hour, and gone, or a direct or quick session archived, or a direct one idle over
// three days.
Result<std::vector<Uuid>> closed_sessions_in(core::db::Session& s, const std::vector<Uuid>& sessions,
                                             const Uuid& runner_id);
// Of the quests, the open ones visible to the runner with no queued or running run, idle longer
// than `secs`.
Result<std::vector<Uuid>> idle_tasks_in(core::db::Session& s, const std::vector<Uuid>& tasks, const Uuid& runner_id,
                                        std::int64_t secs);

// Of the quests whose folders the runner holds, those it may clear now: quests it may see (of its
// owner's agents, of agents placed on it, unassigned quests its owner made, or quests that are
// gone) with no queued or running run, deleted, cancelled, done or failed, and idle for longer
// than their wait (an hour for deleted and cancelled ones, three days for done and seven for
// failed ones; an hour for all under disk `pressure`). Oldest idle first, those never active first
// of all.
Result<std::vector<ClosedTask>> closed_tasks_in(core::db::Session& s, const std::vector<Uuid>& tasks,
                                                const Uuid& runner_id, bool pressure);

}  // namespace nubo::runners
