#include "shared/src/conversations/memories.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/kit/notes.hpp"

#include <algorithm>

namespace nubo::conversations {

namespace {

constexpr std::size_t kHandoffQuests = 10;
constexpr std::size_t kHandoffResultChars = 300;

constexpr std::string_view kRecentQuests =
    "SELECT status, title, result_content FROM agent_tasks WHERE assigned_agent_id = $1"
    " ORDER BY updated_at DESC NULLS LAST LIMIT $2";

constexpr std::string_view kForkBackends = R"sql(
    SELECT DISTINCT s.backend
      FROM session_runs r JOIN agent_sessions s ON s.id = r.session_id
     WHERE r.status = 'queued' AND r.kind = ANY($2)
       AND (r.fork_from = $1
            OR (r.kind = 'quick' AND r.fork_from IS NULL AND s.role = 'quick' AND s.parent_session_id = $1
                AND s.cli_session_id IS NULL))
     ORDER BY s.backend)sql";

constexpr std::string_view kReplayHeading =
    "Your conversation was rewound to an earlier point and your mind restarted. This is the part you keep, oldest "
    "first. Anything after it never happened:\n\n";

}  // namespace

Result<std::string> handoff_memory_in(core::db::Session& s, std::string_view lead, const Uuid& agent) {
    std::string out(lead);
    out += " Your recent quests:";
    for (const auto& row :
         NUBO_TRY(s.query(kRecentQuests, agent, static_cast<std::int64_t>(kHandoffQuests)))) {
        out += "\n- [" + row.get<std::string>("status") + "] " + row.get<std::string>("title");
        if (auto result = row.get_opt<std::string>("result_content")) {
            out += " :: ";
            out += core::text::first_chars(*result, kHandoffResultChars);
        }
    }
    return out;
}

Result<std::string> fresh_start_memory_in(core::db::Session& s, const agents::WorldAgent& agent,
                                          std::string_view lead) {
    std::optional<std::string> notes;
    if (auto own = kit::own_notes_skill_in(s, agent.id, agent.owner_user_id); own && *own) notes = (*own)->body;
    auto handoff = NUBO_TRY(handoff_memory_in(s, lead, agent.id));
    return kit::with_notes(handoff, notes);
}

Result<std::vector<runs::ForkMemory>> queued_fork_memories_in(core::db::Session& s, const Uuid& main,
                                                              const Uuid& agent,
                                                              const std::vector<std::string>& kinds,
                                                              context::FreshWhy why) {
    std::vector<runs::ForkMemory> out;
    auto backends = NUBO_TRY(s.query(kForkBackends, main, kinds));
    if (backends.empty()) return out;
    auto profile = NUBO_TRY(agents::get_agent_in(s, agent));
    if (!profile) return out;
    for (const auto& row : backends) {
        auto backend = row.get<std::string>("backend");
        auto memory = NUBO_TRY(fresh_start_memory_in(s, *profile, context::intro(why, profile->name, backend)));
        out.push_back({std::move(memory), std::move(backend)});
    }
    return out;
}

std::string replay_memory(const std::vector<Exchange>& newest_first) {
    std::vector<std::string> kept;
    std::size_t total = 0;
    for (const auto& exchange : newest_first) {
        std::string piece = "[what you were told]\n" + std::string(core::text::trim(exchange.told)) +
                            "\n[what you answered]\n" +
                            std::string(core::text::trim(exchange.answered.value_or("")));
        total += piece.size();
        if (total > kReplayBytes && !kept.empty()) break;
        kept.push_back(std::move(piece));
    }
    std::ranges::reverse(kept);
    std::string out(kReplayHeading);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += kept[i];
    }
    return out;
}

}  // namespace nubo::conversations
