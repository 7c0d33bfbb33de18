#include "shared/src/conversations/handoff.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"

#include <optional>

namespace nubo::conversations {

namespace {

constexpr std::size_t kResultChars = 300;

constexpr std::string_view kRecentQuests = R"sql(
    SELECT title, status, result_content FROM agent_tasks
     WHERE assigned_agent_id = $1
     ORDER BY updated_at DESC NULLS LAST LIMIT 10)sql";

}  // namespace

Result<std::string> handoff_memory_in(core::db::Session& s, const Uuid& agent, std::string_view lead) {
    std::string text(lead);
    text += " Your recent quests:";
    for (auto row : NUBO_TRY(s.query(kRecentQuests, agent))) {
        text += "\n- [" + row.get<std::string>("status") + "] " + row.get<std::string>("title");
        if (auto result = row.get_opt<std::string>("result_content")) {
            text += " :: ";
            text += core::text::first_chars(*result, kResultChars);
        }
    }
    return text;
}

}  // namespace nubo::conversations
