// Deleting a quest with all its parts, once every quest of the subtree has been closed properly,
// so that no agent keeps waiting on a quest that no longer exists.
#include "core/db/session.hpp"
#include "shared/src/clarifications/main_requests.hpp"
#include "shared/src/clarifications/settling.hpp"
#include "shared/src/orgs/locks.hpp"
#include "shared/src/orgs/people.hpp"
#include "shared/src/quests/quest_closure.hpp"
#include "shared/src/quests/task_db.hpp"
#include "shared/src/world/store.hpp"

namespace nubo::quests {

namespace {

constexpr std::string_view kDeletedNote = "Quest deleted";

// Who may delete: the quest's own person, or anybody in a shared workspace when the quest belongs
// to the default organisation and nobody holds it. The same condition finds and then locks it.
constexpr std::string_view kFindDeletable = R"sql(
    SELECT org_id FROM agent_tasks WHERE id = $1
       AND (user_id = $2 OR ($3 AND org_id = $4 AND assigned_agent_id IS NULL AND assignee_user_id IS NULL)))sql";
constexpr std::string_view kLockDeletable = R"sql(
    SELECT id FROM agent_tasks WHERE id = $1
       AND (user_id = $2 OR ($3 AND org_id = $4 AND assigned_agent_id IS NULL AND assignee_user_id IS NULL))
       FOR UPDATE)sql";
constexpr std::string_view kLockSubtree = R"sql(
    WITH RECURSIVE tree(id) AS (
        SELECT $1::uuid
        UNION
        SELECT t.id FROM agent_tasks t JOIN tree ON t.parent_task_id = tree.id)
    SELECT task.id FROM agent_tasks task JOIN tree ON tree.id = task.id ORDER BY task.id FOR UPDATE OF task)sql";
constexpr std::string_view kDelete = "DELETE FROM agent_tasks WHERE id = $1";

// The agents whose waiting may have ended, or none when there is nothing (any more) to delete.
Result<std::optional<std::vector<Uuid>>> delete_task_in(core::db::Session& s, const Uuid& quest, const Uuid& user,
                                                        bool shared) {
    using Gone = std::optional<std::vector<Uuid>>;
    auto found = NUBO_TRY(s.query_opt(kFindDeletable, quest, user, shared, orgs::kDefaultOrg));
    if (!found) return Gone{};
    auto org = found->get_opt<Uuid>("org_id");
    if (!org) return fail("the quest belongs to no organisation");
    if (!NUBO_TRY(orgs::lock_org_parent_in(s, *org))) return Gone{};
    if (!NUBO_TRY(s.query_opt(kLockDeletable, quest, user, shared, orgs::kDefaultOrg))) return Gone{};
    std::vector<Uuid> subtree;
    for (auto row : NUBO_TRY(s.query(kLockSubtree, quest))) subtree.push_back(row.get<Uuid>("id"));
    auto agents = NUBO_TRY(clarifications::settle_deleted_task_clarifications_in(s, subtree, kDeletedNote));
    for (const auto& id : subtree) {
        auto settled = NUBO_TRY(settle_task_closure_in(s, id, kDeletedNote));
        agents.insert(agents.end(), settled.begin(), settled.end());
    }
    clarifications::sort_unique(agents);
    NUBO_TRY(s.exec(kDelete, quest));
    return Gone(std::move(agents));
}

}  // namespace

core::Task<Result<bool>> Database::delete_task(Uuid id, Uuid user) const {
    world::WorldStore store(pool_);
    auto agents = co_await store.transact(delete_task_in, id, user, shared_workspace_);
    if (!agents) co_return std::unexpected(std::move(agents).error());
    if (!*agents) co_return false;
    // The deletion stands whatever happens here: a failure only leaves an agent "waiting".
    (void)co_await clarifications::clear_clarification_waiting(store, std::move(**agents));
    co_return true;
}

}  // namespace nubo::quests
