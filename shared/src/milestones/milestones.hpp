#pragma once
// A quest's checklist: numbered work steps that the agent reports done, and merge milestones that
// follow the quest's pull request until it merges.
#include "core/db/pool.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
class Reader;
}  // namespace nubo::core::json

namespace nubo::milestones {

inline constexpr std::string_view kWork = "work";
inline constexpr std::string_view kMerge = "merge";
// Merge milestones sort after every work milestone.
inline constexpr std::int32_t kMergeOffset = 1000;
// Stored titles are cut to this many characters when added.
inline constexpr std::size_t kTitleChars = 200;

struct Milestone {
    Uuid id{};
    Uuid task_id{};
    std::int32_t position = 0;  // a work milestone's number is position + 1
    std::string title{};
    std::string kind{};    // "work" or "merge"
    std::string status{};  // "pending", "active", "done", "skipped" or "failed"
    std::optional<std::string> detail{};
    nlohmann::json data = nlohmann::json::object();
    std::optional<Timestamp> next_check_at{};
    std::optional<Timestamp> done_at{};
    Timestamp created_at{};
    Timestamp updated_at{};

    static Milestone from_row(const core::db::Row& row);
    // The twelve keys in field order, absent values as null.
    void write_json(core::json::ObjectWriter& w) const;
};

// A milestone to create: a title, and the kind ("work" when the key is missing).
struct NewMilestone {
    std::string title{};
    std::string kind{kWork};

    static NewMilestone read_json(core::json::Reader& r);
};

inline std::string_view default_kind() { return kWork; }

// Marks done the quest's open work milestones that were reported: by number (position + 1), by
// title (trimmed, case ignored), or all of them.
Result<void> complete_work_in(core::db::Session& s, const Uuid& quest, const std::vector<std::int32_t>& numbers,
                              const std::vector<std::string>& titles, bool all);

// The milestones block of the quest prompt; empty when there is nothing to show.
std::string prompt_block(const std::vector<Milestone>& milestones);

// Stateless: every operation runs on the pool, except add, which runs in the caller's session so
// that a quest and its milestones can be created in one transaction.
class MilestoneStore {
public:
    explicit MilestoneStore(core::db::Pool pool) : pool_(std::move(pool)) {}

    // Blank titles are skipped; a kind other than "work" or "merge" fails the call ("unknown
    // milestone kind ..."), keeping the rows added before it. The created rows, in input order.
    static Result<std::vector<Milestone>> add(core::db::Session& s, const Uuid& quest,
                                              const std::vector<NewMilestone>& items);
    // A status other than pending, done or skipped is refused; none when no row has the id.
    core::Task<Result<std::optional<Milestone>>> update(Uuid id, std::optional<std::string> title,
                                                        std::optional<std::string> status) const;
    core::Task<Result<std::optional<Milestone>>> get(Uuid id) const;
    core::Task<Result<std::vector<Milestone>>> for_task(Uuid quest) const;
    // By quest, then position, then creation.
    core::Task<Result<std::vector<Milestone>>> for_tasks(std::vector<Uuid> quests) const;
    // arm_merge_in in a transaction of its own.
    core::Task<Result<bool>> arm_merge(Uuid quest) const;

private:
    core::db::Pool pool_;
};

Result<std::optional<Milestone>> update_in(core::db::Session& s, const Uuid& id, const std::optional<std::string>& title,
                                           const std::optional<std::string>& status);
Result<std::optional<Milestone>> get_in(core::db::Session& s, const Uuid& id);
Result<std::vector<Milestone>> for_tasks_in(core::db::Session& s, const std::vector<Uuid>& quests);

}  // namespace nubo::milestones
