#include "shared/src/quests/quest_closure.hpp"

#include "core/db/session.hpp"

#include <string_view>

namespace nubo::quests {

namespace {

constexpr std::string_view kReopenQuest = R"sql(
    UPDATE agent_tasks SET status = 'in_progress', error_message = NULL WHERE id = $1 AND status = 'failed')sql";

}  // namespace

Result<bool> reopen_quest_in(core::db::Session& s, const std::optional<Uuid>& quest) {
    if (!quest) return false;
    auto changed = NUBO_TRY(s.exec(kReopenQuest, *quest));
    return changed == 1;
}

}  // namespace nubo::quests
