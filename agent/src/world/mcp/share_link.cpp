// Web addresses of the world's things, for use outside the app (Slack, e-mail, pull requests).
#include "agent/src/world/mcp/calls.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/app_links/app_links.hpp"
#include "shared/src/items/item_lookup.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/items/item_store.hpp"
#include "shared/src/messages/message_links.hpp"
#include "shared/src/orgs/people.hpp"
#include "shared/src/quests/task_rows.hpp"
#include "shared/src/regions/region_lookup.hpp"
#include "shared/src/reports/report_lookup.hpp"
#include "shared/src/runs/session_refs.hpp"
#include "shared/src/teams/team.hpp"
#include "shared/src/teams/team_store.hpp"
#include "shared/src/todos/todo_store.hpp"

#include <fmt/format.h>

#include <array>

namespace nubo::mcp {

namespace {

using core::db::Session;

struct Kind {
    std::string_view word;
    std::string_view alias;   // empty: none
    std::string_view prefix;  // removed once from the start of the reference
    std::string_view no_person;  // empty: the kind needs no person
    std::string_view no_org;     // empty: the kind needs no organisation
};

constexpr std::array<Kind, 11> kKinds = {{
    {"message", "msg", "msg:", "", ""},
    {"quest", "task", "quest:", "", ""},
    {"quest-diff", "diff", "quest:", "", ""},
    {"report", "", "report:", "you have no person whose reports you can link", ""},
    {"workspace", "", "report:", "you have no person whose workspaces you can link", "you are not in an organization"},
    {"todo", "to-do", "todo:", "you have no person whose list you can link", ""},
    {"list", "", "list:", "you have no person whose lists you can link",
     "you have no organization whose lists you can link"},
    {"team", "", "team:", "you have no person whose teams you can link",
     "you have no organization whose teams you can link"},
    {"region", "", "region:", "you have no person whose regions you can link",
     "you have no organization whose regions you can link"},
    {"place", "", "place:", "you have no person whose places you can link",
     "you have no organization whose places you can link"},
    {"agent", "", "", "", ""},
}};

constexpr std::string_view kSeeIt = "\nOnly people who can see it in Nubo can open it.";

// A list or a place: an item of one of two kinds, by id, by id prefix or by name.
Result<std::optional<Uuid>> item_link_in(Session& s, const Server* self, std::string_view reference,
                                         std::string_view first, std::string_view second) {
    const auto& me = self->agent;
    std::optional<Uuid> id = core::parse_uuid(reference);
    if (!id) {
        for (auto kind : {first, second}) {
            auto found = NUBO_TRY(items::find_item_in(s, me.owner_user_id, me.org_id, std::string(kind), reference));
            if (found) {
                id = found->id;
                break;
            }
        }
    }
    if (!id) return std::optional<Uuid>{};
    bool admin = NUBO_TRY(orgs::role_in_org_in(s, me.org_id, *me.owner_user_id)).value_or(orgs::OrgRole::guest) >=
                 orgs::OrgRole::admin;
    auto item = NUBO_TRY(items::item_for_viewer_in(s, *id, *me.owner_user_id, *me.org_id, admin));
    if (!item || (item->kind != first && item->kind != second)) return std::optional<Uuid>{};
    return std::optional<Uuid>(item->id);
}

// A team the person owns or is a member of: by id, slug, name or channel name, or (6 characters or
// more) by id prefix; their own teams first, then a slug match.
Result<std::optional<Uuid>> team_link_in(Session& s, const Uuid& person, std::string_view reference) {
    auto teams = NUBO_TRY(teams::teams_visible_to_in(s, person));
    auto id = core::parse_uuid(reference);
    auto slug = teams::slugify(reference);
    auto lower = core::text::lower(reference);
    const teams::Team* best = nullptr;
    auto rank = [&](const teams::Team& t) { return (t.owner_user_id == person ? 2 : 0) + (t.slug == slug ? 1 : 0); };
    for (const auto& t : teams) {
        bool match = id ? t.id == *id
                        : t.slug == slug || core::text::lower(t.name) == lower ||
                              (t.channel_name && core::text::lower(*t.channel_name) == lower) ||
                              (core::text::count_code_points(reference) >= 6 && core::to_string(t.id).starts_with(lower));
        if (match && (!best || rank(t) > rank(*best))) best = &t;
    }
    if (!best) return std::optional<Uuid>{};
    return std::optional<Uuid>(best->id);
}

Reply share_link_in(Session& s, const Server* self, const json& arguments) {
    auto kind_text = core::text::lower_ascii(NUBO_TRY(required_text(arguments, "kind")));
    auto ref_text = NUBO_TRY(required_text(arguments, "ref"));
    const Kind* kind = nullptr;
    for (const auto& k : kKinds)
        if (kind_text == k.word || (!k.alias.empty() && kind_text == k.alias)) kind = &k;
    if (!kind)
        return fail(fmt::format("unknown kind {}; use message, quest, quest-diff, report, workspace, todo, list, team, "
                                "region, place or agent",
                                kind_text));
    const auto& me = self->agent;
    if (!kind->no_person.empty() && !me.owner_user_id) return fail(std::string(kind->no_person));
    if (!kind->no_org.empty() && !me.org_id) return fail(std::string(kind->no_org));

    std::string_view ref = ref_text;
    // A workspace named by its quest keeps "quest:" for the quest path below.
    bool quest_path = kind->word == "workspace" && ref.size() > 5 && ref.starts_with("quest:");
    if (kind->word == "agent") {
        while (ref.starts_with('@')) ref.remove_prefix(1);
    } else if (!quest_path && !kind->prefix.empty() && ref.starts_with(kind->prefix)) {
        ref.remove_prefix(kind->prefix.size());
    }
    ref = core::text::trim(ref);
    auto link = [](std::string address) { return address + std::string(kSeeIt); };

    if (kind->word == "message") {
        if (ref.size() > 3 && ref.starts_with("msg:")) ref = core::text::trim(ref.substr(4));
        auto found = NUBO_TRY(messages::resolve_message_in(s, std::string(ref), me.id));
        if (!found) return fail(fmt::format("no message you can see matches {}; find_messages shows refs", ref));
        return link(app_links::message_url(found->ref));
    }
    if (kind->word == "agent") return link(app_links::agent_url(NUBO_TRY(self->agent_in(s, ref)).slug));
    if (kind->word == "list" || kind->word == "place") {
        bool list = kind->word == "list";
        if (ref.empty()) return fail(list ? "list ref is empty; see list_items" : "place ref is empty; see list_items");
        auto id = list ? NUBO_TRY(item_link_in(s, self, ref, "list", "timer"))
                       : NUBO_TRY(item_link_in(s, self, ref, "building", "npc"));
        if (!id) return fail(fmt::format("no {} matches {}; see list_items", kind->word, ref));
        return link(list ? app_links::list_url(*id) : app_links::place_url(*id));
    }
    if (kind->word == "quest") return link(app_links::quest_url(NUBO_TRY(self->reachable_quest_in(s, ref, "link")).id));
    if (kind->word == "quest-diff") {
        auto quest = NUBO_TRY(self->reachable_quest_in(s, ref, "open the changes for"));
        auto session = NUBO_TRY(quest_diff_session(NUBO_TRY(runs::quest_sessions_in(s, quest.id))));
        return link(app_links::workshop_diff_url(session));
    }
    if (kind->word == "report") {
        auto hash = ref.find('#');
        auto report_ref = core::text::trim(ref.substr(0, hash));
        auto found = NUBO_TRY(reports::find_report_in(s, *me.owner_user_id, me.org_id, report_ref));
        if (!found) return fail(fmt::format("no report matches {}; see list_reports", report_ref));
        if (hash == std::string_view::npos) return link(app_links::report_url(found->id));
        auto item = std::string(core::text::trim(ref.substr(hash + 1)));
        for (const auto& id : reports::canvas_item_ids(found->canvas.value_or(json())))
            if (id == item) return link(app_links::canvas_item_url(found->id, item));
        return fail(fmt::format("\"{}\" has no item {}; read_canvas lists them", found->title, item));
    }
    if (kind->word == "workspace") {
        std::optional<reports::ReportRef> found;
        if (quest_path) {
            auto quest = NUBO_TRY(self->reachable_quest_in(s, core::text::trim(ref.substr(6)), "link the workspace for"));
            found = NUBO_TRY(reports::quest_workspace_in(s, *me.owner_user_id, *me.org_id, quest.id));
            if (!found) return fail("that quest does not have a workspace yet");
        } else {
            found = NUBO_TRY(reports::find_report_in(s, *me.owner_user_id, me.org_id, ref));
            if (!found) return fail(fmt::format("no workspace matches {}; see search_canvases", ref));
        }
        if (found->kind != "canvas")
            return fail(fmt::format("\"{}\" is a written report; only a workspace board opens in Workspaces", found->title));
        return link(app_links::workspace_url(found->id));
    }
    if (kind->word == "todo") {
        auto todo = NUBO_TRY(todos::find_todo_in(s, *me.owner_user_id, ref));
        if (!todo) return fail(fmt::format("no to-do matches {}; see list_todos", ref));
        return link(app_links::todo_url(todo->id));
    }
    if (kind->word == "team") {
        if (ref.empty()) return fail("team ref is empty; see list_teams");
        auto name = core::text::trim(ref);
        while (name.starts_with('#')) name.remove_prefix(1);
        while (name.starts_with('@')) name.remove_prefix(1);
        auto team = name.empty() ? std::optional<Uuid>{} : NUBO_TRY(team_link_in(s, *me.owner_user_id, name));
        if (!team) return fail(fmt::format("no team matches {}; see list_teams", ref));
        return link(app_links::team_url(*team));
    }
    // The only kind left: a region the person may see, by id, slug, name or (6 bytes or more) id prefix.
    if (ref.empty()) return fail("region ref is empty; see list_regions");
    auto id = core::parse_uuid(ref);
    auto lower = core::text::lower_ascii(ref);
    for (const auto& r : NUBO_TRY(regions::regions_for_in(s, *me.owner_user_id, *me.org_id))) {
        bool match = id ? r.id == *id
                        : r.slug == lower || core::text::lower_ascii(r.name) == lower ||
                              (ref.size() >= 6 && core::to_string(r.id).starts_with(lower));
        if (match) return link(app_links::region_url(r.id));
    }
    return fail(fmt::format("no region matches {}; see list_regions", ref));
}

}  // namespace

Result<Uuid> quest_diff_session(const std::vector<runs::AgentSession>& sessions) {
    std::vector<const runs::AgentSession*> candidates;
    for (const auto& session : sessions)
        if (session.role == "task" && session.working_dir && !core::text::is_blank(*session.working_dir) &&
            session.attempt_state != "lost")
            candidates.push_back(&session);
    const runs::AgentSession* won = nullptr;
    std::size_t wins = 0;
    for (const auto* c : candidates)
        if (c->attempt_state == "won") {
            won = c;
            ++wins;
        }
    if (wins == 1) return won->id;
    const runs::AgentSession* latest = nullptr;
    for (const auto* c : candidates)
        if (!c->attempt && (!latest || c->updated_at >= latest->updated_at)) latest = c;
    if (latest) return latest->id;
    if (candidates.size() == 1) return candidates.front()->id;
    if (candidates.empty()) return fail("that quest has no coding session with a folder to open");
    return fail("that quest has several active attempts; its changes can open after one attempt is selected");
}

core::Task<Reply> Server::share_link(json arguments) const {
    co_return co_await in_store(*this, share_link_in, std::move(arguments));
}

}  // namespace nubo::mcp
