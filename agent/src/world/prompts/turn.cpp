#include "agent/src/world/prompts/turn.hpp"

#include "agent/src/world/prompts/blocks.hpp"
#include "agent/src/world/prompts/digests.hpp"
#include "agent/src/world/prompts/events.hpp"
#include "agent/src/world/prompts/payload.hpp"
#include "agent/src/world/prompts/texts.hpp"
#include "core/db/session.hpp"
#include "core/http/headers.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "shared/src/app_links/app_links.hpp"
#include "shared/src/context_budget/context_budget.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/voice/voice_note.hpp"
#include "shared/src/world/store.hpp"

#include <algorithm>
#include <chrono>

namespace nubo::prompts {

namespace text = core::text;

namespace {

constexpr std::size_t kMaxNext = 3;
constexpr std::size_t kNextChars = 60;

// The newest 60 messages the owner's agents delivered to the owner: their own words in their own
// conversations (the owner's threads only) and their reports on quests, and their posts in the
// organisation's channels that the owner reads or is mentioned in.
const std::string& delivered_sql() {
    static const std::string sql = R"sql(
SELECT body FROM (
    SELECT m.body, m.created_at
      FROM agent_messages m
      JOIN agent_profiles a ON a.id = m.agent_id
     WHERE a.owner_user_id = $1
       AND a.org_id IS NOT DISTINCT FROM $2
       AND ((m.author_kind = 'agent' AND m.author_agent_id = m.agent_id)
            OR (m.author_kind = 'system' AND m.meta->>'kind' = 'quest'
                AND m.meta->>'status' IS DISTINCT FROM 'started'
                AND m.meta ? 'task_id' AND m.meta ? 'session_id'))
       AND m.meta->>'hidden' IS DISTINCT FROM 'true'
       AND )sql" + guests::thread_filter_known(true, "$1") +
                                   R"sql(
    UNION ALL
    SELECT cm.body, cm.created_at
      FROM channel_messages cm
      JOIN channels c ON c.id = cm.channel_id
      JOIN agent_profiles a ON a.id = cm.author_agent_id
     WHERE cm.author_kind = 'agent'
       AND a.owner_user_id = $1
       AND c.org_id IS NOT DISTINCT FROM $2
       AND EXISTS (SELECT 1 FROM org_members om WHERE om.org_id = c.org_id AND om.user_id = $1)
       AND (EXISTS (SELECT 1 FROM channel_members cmem
                     WHERE cmem.channel_id = c.id AND cmem.member_kind = 'user' AND cmem.member_id = $1)
            OR (c.kind = 'channel' AND cm.mentions->'users' ? $1::text))
       AND cm.meta->>'hidden' IS DISTINCT FROM 'true'
) delivered
ORDER BY created_at DESC
LIMIT 60)sql";
    return sql;
}

features::Date today() { return features::Date{std::chrono::floor<std::chrono::days>(core::now())}; }

std::string with_owner(std::string note, std::string_view owner) {
    text::replace_all(note, "{owner}", owner);
    return note;
}

}  // namespace

std::string turn(const std::vector<inbox::InboxItem>& items, const std::vector<quests::AgentTask>& quests) {
    std::vector<const inbox::InboxItem*> github, slack;
    for (const auto& item : items) {
        if (is_github(item)) github.push_back(&item);
        else if (is_digestible_slack(item)) slack.push_back(&item);
    }
    std::string out;
    auto append = [&](std::string block) {
        if (!out.empty()) out += "\n\n";
        out += block;
    };
    for (const auto& item : items) {
        if (is_github(item)) {
            if (&item == github.front()) append(github_digest(github));
            continue;
        }
        if (slack.size() >= 2 && is_digestible_slack(item)) {
            if (&item == slack.front()) append(slack_digest(slack));
            continue;
        }
        auto block = render_event(item, quests);
        const auto& p = item.payload;
        if ((item.kind == "message" || item.kind == "channel.mention") && !payload::flag(p, "edited") &&
            payload::text(p, "author_kind") != "agent")
            block = voice::with_note(std::move(block), p);
        append(std::move(block));
    }
    return out;
}

nlohmann::json with_next(nlohmann::json meta, const std::vector<std::string>& next) {
    std::vector<std::string> kept;
    for (const auto& suggestion : next) {
        if (kept.size() == kMaxNext) break;
        auto cleaned = plain_dashes(text::trim(suggestion));
        if (cleaned.empty() || text::count_code_points(cleaned) > kNextChars) continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return core::http::iequals(k, cleaned); }))
            continue;
        kept.push_back(std::move(cleaned));
    }
    if (kept.empty()) return meta;
    if (!meta.is_object()) meta = nlohmann::json::object();
    meta["next"] = kept;
    return meta;
}

std::optional<std::string> instructions_update(context::SentContext& sent, bool full_resend, std::string_view persona,
                                               std::string_view rules) {
    auto key = std::string(persona) + "\n" + std::string(rules);
    if (!sent.offer("instructions", key)) return std::nullopt;
    std::string body =
        full_resend ? std::string(texts::kInstructionsUpdated) + std::string(persona) + "\n\n" + std::string(rules)
                    : std::string(rules);
    if (text::is_blank(body)) return std::nullopt;
    return std::string(texts::kRulesUpdated) + body;
}

std::string prepend_memory_handoff(std::string prompt, const std::optional<std::string>& handoff, bool enabled) {
    if (!enabled || !handoff || text::is_blank(*handoff)) return prompt;
    return std::string(texts::kMemoryHandoff) + std::string(text::trim(*handoff)) + "\n\n" + prompt;
}

CompactionDue compaction_due(std::string_view cli, std::string_view model, std::int64_t context_tokens) {
    auto limit = context_budget::main_compact_limit(cli, model);
    bool compacts = cli == "omp" || cli == "codex" || cli == "claude";
    return CompactionDue{compacts && limit && context_tokens > *limit, limit};
}

Result<std::vector<std::string>> recent_delivered_bodies_in(core::db::Session& s, const Uuid& owner,
                                                            const std::optional<Uuid>& org) {
    auto rows = NUBO_TRY(s.query(delivered_sql(), owner, org));
    std::vector<std::string> bodies;
    bodies.reserve(rows.size());
    for (const auto& row : rows) bodies.push_back(row.get<std::string>("body"));
    return bodies;
}

core::Task<std::vector<std::string>> recent_feature_exposures(const world::WorldStore& store,
                                                              const agents::WorldAgent& agent) {
    if (!agent.owner_user_id) co_return std::vector<std::string>{};
    auto app_url = app_links::app_url();
    if (!core::url::parse(app_url)) co_return std::vector<std::string>{};
    auto owner = *agent.owner_user_id;
    auto org = agent.org_id;
    auto bodies = co_await store.transact(recent_delivered_bodies_in, owner, org);
    if (!bodies) {
        core::log::warn("nubo_agent::prompts", "Could not read the feature exposures", {{"error", bodies.error().what()}});
        co_return std::vector<std::string>{};
    }
    std::vector<std::string> seen;
    for (const auto& body : *bodies)
        for (auto& key : features::launch_exposures_from(body, app_url))
            if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(std::move(key));
    co_return seen;
}

std::string main_feature_launch(const std::vector<inbox::InboxItem>& items, const std::vector<std::string>& exposures,
                                std::string_view owner) {
    bool from_owner = false;
    std::uint64_t seed = 0;
    for (const auto& item : items) {
        if (!payload::flag(item.payload, "from_owner")) continue;
        from_owner = true;
        seed = seed * 31 + static_cast<std::uint64_t>(item.id);
    }
    if (!from_owner) return {};
    return with_owner(features::launch_prompt(today(), features::Audience::main, seed, exposures), owner);
}

std::string quest_feature_launch(const quests::AgentTask& quest, const std::vector<std::string>& exposures,
                                 std::string_view owner) {
    std::uint64_t seed = 0;
    for (std::size_t i = 8; i < 16; ++i) seed = (seed << 8) | quest.id.data[i];
    return with_owner(features::launch_prompt(today(), features::Audience::quest, seed, exposures), owner);
}

bool feature_launch_active(int surface) {
    return features::has_active_launch(today(), surface == 0 ? features::Audience::main : features::Audience::quest);
}

std::string quest_feature_map(std::string_view owner) { return features::quest_navigation_prompt(owner); }

}  // namespace nubo::prompts
