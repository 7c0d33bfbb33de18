#include "shared/src/milestones/milestones.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/milestones/merge_checks.hpp"

#include <fmt/format.h>

namespace nubo::milestones {

namespace {

// The position is worked out inside the INSERT: one more than the highest of the quest's
// milestones of the same kind (0 for the first), plus the merge offset for merge milestones.
constexpr std::string_view kAdd = R"sql(
    INSERT INTO task_milestones (task_id, position, title, kind)
    SELECT $1, COALESCE(MAX(position) + 1, 0) + CASE WHEN $3 = 'merge' THEN 1000 ELSE 0 END, $2, $3
      FROM task_milestones WHERE task_id = $1 AND kind = $3
    RETURNING *
)sql";

// Only the space character is trimmed from a new title; a blank one keeps the old title.
constexpr std::string_view kUpdate = R"sql(
    UPDATE task_milestones SET
        title = COALESCE(NULLIF(btrim($2, ' '), ''), title),
        status = COALESCE($3, status),
        done_at = CASE WHEN $3::text IS NULL THEN done_at WHEN $3 = 'done' THEN NOW() ELSE NULL END,
        next_check_at = CASE WHEN $3::text IS NULL THEN next_check_at ELSE NULL END,
        detail = CASE WHEN $3::text IS NULL THEN detail ELSE NULL END,
        updated_at = NOW()
     WHERE id = $1
    RETURNING *
)sql";

constexpr std::string_view kGet = "SELECT * FROM task_milestones WHERE id = $1";

constexpr std::string_view kForTasks =
    "SELECT * FROM task_milestones WHERE task_id = ANY($1) ORDER BY task_id, position, created_at";

constexpr std::string_view kCompleteWork = R"sql(
    UPDATE task_milestones SET status = 'done', done_at = NOW(), updated_at = NOW()
     WHERE task_id = $1 AND kind = 'work' AND status IN ('pending', 'active')
       AND ($4 OR (position + 1) = ANY($2) OR lower(btrim(title, ' ')) = ANY($3))
)sql";

constexpr std::string_view kBadStatus = "milestones can only be set to pending, done or skipped";

constexpr std::string_view kWorkHint =
    R"(Work through them in order. In your report block add "milestones_done": [numbers] for every milestone you finished.)";
constexpr std::string_view kMergeHint =
    "After you report done, Nubo pushes your quest branch; it does not open a PR. Once a PR for that branch is in "
    "your report, Nubo watches it until it merges, and review feedback on it comes back to this session as a "
    "follow-up.";

std::vector<Milestone> all_of(const core::db::Rows& rows) {
    std::vector<Milestone> out;
    for (auto row : rows) out.push_back(Milestone::from_row(row));
    return out;
}

}  // namespace

Milestone Milestone::from_row(const core::db::Row& row) {
    Milestone m;
    m.id = row.get<Uuid>("id");
    m.task_id = row.get<Uuid>("task_id");
    m.position = row.get<std::int32_t>("position");
    m.title = row.get<std::string>("title");
    m.kind = row.get<std::string>("kind");
    m.status = row.get<std::string>("status");
    m.detail = row.get_opt<std::string>("detail");
    m.data = row.get<nlohmann::json>("data");
    m.next_check_at = row.get_opt<Timestamp>("next_check_at");
    m.done_at = row.get_opt<Timestamp>("done_at");
    m.created_at = row.get<Timestamp>("created_at");
    m.updated_at = row.get<Timestamp>("updated_at");
    return m;
}

void Milestone::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("task_id", task_id)
        .field("position", position)
        .field("title", title)
        .field("kind", kind)
        .field("status", status)
        .field("detail", detail)
        .field("data", data)
        .field("next_check_at", next_check_at)
        .field("done_at", done_at)
        .field("created_at", created_at)
        .field("updated_at", updated_at);
}

NewMilestone NewMilestone::read_json(core::json::Reader& r) {
    NewMilestone m;
    m.title = r.required<std::string>("title");
    m.kind = r.defaulted<std::string>("kind", std::string(kWork));
    return m;
}

Result<std::vector<Milestone>> MilestoneStore::add(core::db::Session& s, const Uuid& quest,
                                                   const std::vector<NewMilestone>& items) {
    std::vector<Milestone> out;
    for (const auto& item : items) {
        auto title = core::text::trim(item.title);
        if (title.empty()) continue;
        if (item.kind != kWork && item.kind != kMerge) return fail("unknown milestone kind " + item.kind);
        auto cut = core::text::first_chars(title, kTitleChars);
        auto row = NUBO_TRY(s.query_one(kAdd, quest, cut, item.kind));
        out.push_back(Milestone::from_row(row));
    }
    return out;
}

Result<std::optional<Milestone>> update_in(core::db::Session& s, const Uuid& id, const std::optional<std::string>& title,
                                           const std::optional<std::string>& status) {
    if (status && *status != "pending" && *status != "done" && *status != "skipped") return fail(std::string(kBadStatus));
    auto row = NUBO_TRY(s.query_opt(kUpdate, id, title, status));
    if (!row) return std::optional<Milestone>{};
    return std::optional<Milestone>(Milestone::from_row(*row));
}

Result<std::optional<Milestone>> get_in(core::db::Session& s, const Uuid& id) {
    auto row = NUBO_TRY(s.query_opt(kGet, id));
    if (!row) return std::optional<Milestone>{};
    return std::optional<Milestone>(Milestone::from_row(*row));
}

Result<std::vector<Milestone>> for_tasks_in(core::db::Session& s, const std::vector<Uuid>& quests) {
    return all_of(NUBO_TRY(s.query(kForTasks, quests)));
}

Result<void> complete_work_in(core::db::Session& s, const Uuid& quest, const std::vector<std::int32_t>& numbers,
                              const std::vector<std::string>& titles, bool all) {
    std::vector<std::string> wanted;
    for (const auto& t : titles) {
        auto trimmed = core::text::trim(t);
        if (!trimmed.empty()) wanted.push_back(core::text::lower(trimmed));
    }
    NUBO_TRY(s.exec(kCompleteWork, quest, numbers, wanted, all));
    return {};
}

std::string prompt_block(const std::vector<Milestone>& milestones) {
    std::vector<const Milestone*> work;
    bool merge = false;
    for (const auto& m : milestones) {
        if (m.kind == kWork) work.push_back(&m);
        else if (m.kind == kMerge && m.status != "skipped") merge = true;
    }
    if (work.empty() && !merge) return {};
    std::string out = "Milestones for this quest:";
    for (const auto* m : work)
        out += fmt::format("\n{}. [{}] {}", m->position + 1, m->status == "done" ? "x" : " ", m->title);
    if (!work.empty()) (out += '\n') += kWorkHint;
    if (merge) (out += '\n') += kMergeHint;
    return out;
}

core::Task<Result<std::optional<Milestone>>> MilestoneStore::update(Uuid id, std::optional<std::string> title,
                                                                    std::optional<std::string> status) const {
    auto fn = [&](core::db::Conn& c) { return update_in(c, id, title, status); };
    co_return co_await pool_.with(fn);
}

core::Task<Result<std::optional<Milestone>>> MilestoneStore::get(Uuid id) const {
    auto fn = [&](core::db::Conn& c) { return get_in(c, id); };
    co_return co_await pool_.with(fn);
}

core::Task<Result<std::vector<Milestone>>> MilestoneStore::for_task(Uuid quest) const {
    std::vector<Uuid> one(1, quest);
    co_return co_await for_tasks(std::move(one));
}

core::Task<Result<std::vector<Milestone>>> MilestoneStore::for_tasks(std::vector<Uuid> quests) const {
    auto fn = [&](core::db::Conn& c) { return for_tasks_in(c, quests); };
    co_return co_await pool_.with(fn);
}

core::Task<Result<bool>> MilestoneStore::arm_merge(Uuid quest) const {
    auto fn = [&](core::db::Tx& tx) { return arm_merge_in(tx, quest); };
    co_return co_await pool_.transact(fn);
}

}  // namespace nubo::milestones
