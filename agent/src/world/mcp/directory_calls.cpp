// Who is around and what they do, the caller's own tags and notes, and the devices agents run on.
#include "agent/src/world/mcp/calls.hpp"
#include "agent/src/world/mcp/folders.hpp"
#include "core/db/session.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/expertise/experts.hpp"
#include "shared/src/expertise/tags.hpp"
#include "shared/src/feeds/feeds.hpp"
#include "shared/src/kit/notes.hpp"
#include "shared/src/quests/task_rows.hpp"
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/roster/spend.hpp"
#include "shared/src/runners/placement.hpp"
#include "shared/src/runners/registry.hpp"
#include "shared/src/runs/sessions.hpp"

#include <fmt/format.h>

namespace nubo::mcp {

namespace {

using agents::WorldAgent;
using core::db::Session;

constexpr std::size_t kMostTags = 8;

bool same_owner(const WorldAgent& a, const WorldAgent& b) {
    return a.owner_user_id && b.owner_user_id && *a.owner_user_id == *b.owner_user_id;
}

std::string list_text(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

Reply world_agents_in(Session& s, const Server* self, const json&) {
    bool reach = NUBO_TRY(self->admin_reach_in(s));
    std::vector<std::string> lines, archived;
    for (const auto& a : NUBO_TRY(agents::list_agents_in(s, self->agent.org_id))) {
        if (!reach && a.visibility != "public" && !same_owner(a, self->agent) && a.id != self->agent.id) continue;
        if (a.archived_at) {
            archived.push_back(a.archive_delete_at ? fmt::format("{} ({}, deleted on {})", a.name, a.slug,
                                                                 utc(*a.archive_delete_at, "%Y-%m-%d"))
                                                   : fmt::format("{} ({})", a.name, a.slug));
            continue;
        }
        auto open = NUBO_TRY(quests::agent_tasks_in(s, a.id, true, 50)).size();
        lines.push_back(fmt::format("- {} (@{}) {} runs on {} {} on {} [{}]{} open tasks: {}{}", a.name, a.slug,
                                    a.avatar_emoji, a.cli, a.model, device_label(a),
                                    a.paused_reason ? std::string("paused") : a.status,
                                    a.status_detail ? " " + *a.status_detail : std::string(), open,
                                    a.tags.empty() ? std::string() : " tags: " + list_text(a.tags)));
    }
    if (!archived.empty())
        lines.push_back("Archived (not working, hidden in the app; unarchive_agent brings one back): " + list_text(archived));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

Reply agent_activity_in(Session& s, const Server* self, const json& arguments) {
    auto target = NUBO_TRY(self->agent_in(s, NUBO_TRY(required_text(arguments, "agent"))));
    auto tasks = NUBO_TRY(quests::agent_tasks_in(s, target.id, false, 10));
    auto sessions = NUBO_TRY(runs::list_sessions_in(s, target.id));
    auto events = NUBO_TRY(feeds::agent_feed_in(s, {}, target.id, std::nullopt, 15));
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{} ({}) is {}{}", target.name, target.slug, target.status,
                                target.status_detail ? ": " + *target.status_detail : std::string()));
    lines.push_back(fmt::format("Runs on {} {} on {}", target.cli, target.model, device_label(target)));
    lines.push_back("Tasks:");
    for (const auto& t : tasks)
        lines.push_back(fmt::format("- [{}] {}{}{}", t.status, t.title, t.pr_url ? " PR " + *t.pr_url : std::string(),
                                    t.result_content ? " :: " + short_text(*t.result_content, 200) : std::string()));
    lines.push_back("Recent sessions:");
    // Another person's agent keeps its own conversations to itself.
    bool private_ok = same_owner(target, self->agent) || (!target.owner_user_id && !self->agent.owner_user_id);
    std::size_t shown = 0;
    for (const auto& session : sessions) {
        if (shown == 8) break;
        if (session.role == "main") continue;
        if (!private_ok && (session.role == "direct" || session.role == "aside" || session.role == "quick")) continue;
        ++shown;
        lines.push_back(fmt::format("- {} {} {}{}", session.role, session.status, utc(session.updated_at, "%b %d %H:%M"),
                                    session.summary ? " :: " + short_text(*session.summary, 300) : std::string()));
    }
    lines.push_back("Recent events:");
    for (const auto& e : events) lines.push_back(fmt::format("- {} {}", utc(e.created_at, "%H:%M"), e.type));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

Reply find_expert_in(Session& s, const Server* self, const json& arguments) {
    auto topic = NUBO_TRY(required_text(arguments, "topic"));
    const auto& me = self->agent;
    std::vector<WorldAgent> candidates;
    for (auto& a : NUBO_TRY(agents::list_agents_in(s, me.org_id))) {
        if (a.id == me.id) continue;
        bool mine = me.owner_user_id ? a.owner_user_id == me.owner_user_id : !a.owner_user_id;
        if (a.visibility == "public" || mine) candidates.push_back(std::move(a));
    }
    auto matches = NUBO_TRY(expertise::find_experts_in(s, topic, candidates));
    if (matches.empty())
        return fmt::format("Nobody has tags or past work matching \"{}\" yet. Pick whoever is free, or create a specialist.",
                           topic);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < matches.size() && i < 5; ++i) {
        const auto& m = matches[i];
        lines.push_back(fmt::format("- {} (score {:.1f}, {}, {} open tasks) tags: {}{}", m.name, m.score, m.status,
                                    m.open_quests, m.tags.empty() ? std::string("none") : list_text(m.tags),
                                    m.did.empty() ? std::string() : fmt::format("\n  did: {}", fmt::join(m.did, "; "))));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

Reply world_usage_in(Session& s, const Server* self, const json& arguments) {
    const auto& me = self->agent;
    if (!me.owner_user_id) return fail("you do not work for anyone, so there is no usage to show");
    std::optional<WorldAgent> target;
    if (auto named = arg_text(arguments, "agent")) {
        target = NUBO_TRY(self->agent_in(s, *named));
        if (target->owner_user_id != me.owner_user_id) return fail(fmt::format("{} works for someone else", target->name));
    }
    auto days = static_cast<std::int32_t>(clamped(arguments, "days", 1, 90, 7));
    std::optional<Uuid> only;
    if (target) only = target->id;
    auto report = NUBO_TRY(roster::usage_report_in(s, *me.owner_user_id, only, days));
    std::vector<WorldAgent> agents;
    if (target) {
        agents.push_back(*target);
    } else {
        for (auto& a : NUBO_TRY(agents::list_agents_in(s, me.org_id)))
            if (a.owner_user_id == me.owner_user_id) agents.push_back(std::move(a));
    }
    std::vector<Uuid> ids;
    for (const auto& a : agents) ids.push_back(a.id);
    auto spent = NUBO_TRY(roster::spent_today_in(s, ids));
    auto used = NUBO_TRY(roster::tokens_today_in(s, ids));
    std::vector<std::string> lines;
    for (const auto& a : agents) {
        double dollars = 0;
        std::int64_t count = 0;
        for (const auto& [id, v] : spent)
            if (id == a.id) dollars = v;
        for (const auto& [id, v] : used)
            if (id == a.id) count = v;
        lines.push_back(budget_line(a.name, a.daily_budget_usd, dollars, count, a.daily_token_budget));
    }
    return fmt::format(
        "{}\nToday (UTC) and daily budgets, set by your person only. Every CLI counts: dollars are reported or priced "
        "from list prices, tokens are new input plus output (cached reads are not counted):\n{}",
        usage::render(report), fmt::join(lines, "\n"));
}

Reply update_my_profile_in(Session& s, const Server* self, const json& arguments) {
    auto added = arg_texts(arguments, "tags");
    bool replace = arg_flag(arguments, "replace").value_or(false);
    const auto& me = self->agent;
    if (!replace && !added.empty() && me.tags.size() >= kMostTags)
        return fail(fmt::format("you already have {} tags ({}); keep them, or pass replace: true with your best {}",
                                kMostTags, list_text(me.tags), kMostTags));
    auto merged = expertise::merge_tags(replace ? std::vector<std::string>{} : me.tags, added);
    NUBO_TRY(roster::set_expertise_in(s, me.id, merged, arg_text(arguments, "expertise")));
    return "Your tags: " + (merged.empty() ? std::string("(none)") : list_text(merged));
}

Reply update_my_notes_in(Session& s, const Server* self, const json& arguments) {
    auto body = NUBO_TRY(required_text(arguments, "body"));
    const auto& me = self->agent;
    auto existing = NUBO_TRY(kit::own_notes_skill_in(s, me.id, me.owner_user_id));
    auto name = existing ? existing->name : me.slug + "-notes";
    auto description = NUBO_TRY(kit::check_notes(name, body));
    std::optional<Uuid> existing_id;
    if (existing) existing_id = existing->id;
    auto saved = NUBO_TRY(kit::save_own_notes_in(s, me.id, me.owner_user_id, existing_id, name, description, body));
    events::NewEvent event("skill.updated");
    event.agent_id = me.id;
    event.payload = {{"skill", saved.name},
                     {"skill_id", core::to_string(saved.id)},
                     {"created", !existing},
                     {"bytes", body.size()}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return fmt::format("{} {} ({} bytes). Your next job reads it.", existing ? "Updated" : "Created", saved.name,
                       body.size());
}

Reply devices_in(Session& s, const Server* self, const json&) {
    auto owner = NUBO_TRY(self->owner());
    const auto& me = self->agent;
    auto here = NUBO_TRY(runners::agent_runner_in(s, me.id, owner));
    auto everyone = NUBO_TRY(agents::list_agents_in(s, me.org_id));
    bool cloud = NUBO_TRY(runners::cloud_online_in(s));
    auto placed_on = [&](const std::optional<Uuid>& device) {
        std::vector<std::string> names;
        for (const auto& a : everyone)
            if (a.owner_user_id == owner && a.runner_id == device) names.push_back(fmt::format("{} ({})", a.name, a.slug));
        return names;
    };
    std::vector<std::string> lines;
    auto on_cloud = placed_on(std::nullopt);
    lines.push_back(fmt::format("- cloud (the world server) {}{}{}",
                                cloud ? "online" : "offline, no world server is running, do not move agents here",
                                here ? "" : " <- you are here",
                                on_cloud.empty() ? std::string() : " agents: " + list_text(on_cloud)));
    for (const auto& d : NUBO_TRY(runners::list_runners_in(s, owner))) {
        std::vector<std::string> clis;
        if (auto b = d.capabilities.find("backends"); b != d.capabilities.end() && b->is_object())
            for (const auto& [cli, on] : b->items())
                if (on == true) clis.push_back(cli);
        auto placed = placed_on(d.id);
        auto folders = control::folder_lines(d.capabilities);
        lines.push_back(fmt::format("- {} ({}, id {}) {}{}{}{}{}", d.name, d.platform, core::to_string(d.id), d.status,
                                    clis.empty() ? std::string() : " clis: " + list_text(clis),
                                    here && here->id == d.id ? " <- you are here" : "",
                                    placed.empty() ? std::string() : " agents: " + list_text(placed),
                                    folders.empty() ? std::string() : " shared folders: " + list_text(folders)));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

std::string device_label(const WorldAgent& agent) {
    if (!agent.runner_id) return "the cloud";
    auto id = short_id(*agent.runner_id);
    return agent.runner_name ? fmt::format("{} ({})", *agent.runner_name, id) : fmt::format("device {}", id);
}

std::string budget_line(std::string_view name, std::optional<double> budget, double spent, std::int64_t used,
                        std::optional<std::int64_t> token_budget) {
    auto money = budget ? fmt::format("${:.2f} of ${:.2f}", spent, *budget) : fmt::format("${:.2f}", spent);
    auto count = token_budget ? fmt::format("{} of {} tokens", usage::tokens(used), usage::tokens(*token_budget))
                              : fmt::format("{} tokens", usage::tokens(used));
    std::string suffix;
    if ((budget && spent >= *budget) || (token_budget && used >= *token_budget))
        suffix = ", budget reached, paused until 00:00 UTC";
    else if (!budget && !token_budget)
        suffix = ", no daily budget";
    return fmt::format("- {}: {} and {} today{}", name, money, count, suffix);
}

const Bodies& directory_bodies() {
    static const Bodies table = {
        {"world_agents", &store_body<world_agents_in>},
        {"agent_activity", &store_body<agent_activity_in>},
        {"update_my_profile", &store_body<update_my_profile_in>},
        {"update_my_notes", &store_body<update_my_notes_in>},
        {"devices", &store_body<devices_in>},
        {"world_usage", &store_body<world_usage_in>},
        {"find_expert", &store_body<find_expert_in>},
    };
    return table;
}

}  // namespace nubo::mcp
