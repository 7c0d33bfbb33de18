// Routines, heartbeats and urgent follow-ups that wake an agent on a schedule.
#include "agent/src/world/mcp/calls.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "shared/src/cron_util/cron_util.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/pr_actions/action_rules.hpp"
#include "shared/src/quests/task_rows.hpp"
#include "shared/src/runs/session_refs.hpp"
#include "shared/src/schedules/schedules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace nubo::mcp {

namespace {

using core::db::Session;
using schedules::OwnedSchedule;

// Every tick of a follow-up is a full turn of the agent.
constexpr std::int64_t kFollowUpMinutes = 5;

std::optional<std::int64_t> signed_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

std::string when_text(const std::optional<Timestamp>& at) { return at ? utc(*at, "%Y-%m-%d %H:%M") : std::string(); }

Result<std::vector<OwnedSchedule>> candidates_in(Session& s, const Server* self, const std::optional<std::string>& agent) {
    if (!agent) return schedules::owner_schedules_in(s, NUBO_TRY(self->owner()));
    auto found = NUBO_TRY(self->managed_agent_in(s, *agent));
    std::vector<OwnedSchedule> out;
    for (auto& row : NUBO_TRY(schedules::list_agent_schedules_in(s, found.id)))
        out.push_back({std::move(row), found.name, found.slug});
    return out;
}

Reply list_schedules_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("schedules"));
    auto rows = NUBO_TRY(candidates_in(s, self, arg_text(arguments, "agent")));
    if (rows.empty()) return std::string("No schedules.");
    std::vector<std::string> lines;
    for (const auto& r : rows) lines.push_back(schedule_line(r));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string label_of(const OwnedSchedule& found) {
    return fmt::format("{} \"{}\" of {}", short_id(found.schedule.id), found.schedule.name, found.agent_name);
}

Reply update_schedule_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("schedules"));
    auto text = NUBO_TRY(required_text(arguments, "schedule"));
    auto found = NUBO_TRY(self->find_schedule_in(s, arg_text(arguments, "agent"), text));
    auto label = label_of(found);
    auto cron = arg_text(arguments, "cron_expression");
    auto prompt = arg_text(arguments, "prompt");
    auto enabled = arg_flag(arguments, "enabled");
    const auto& row = found.schedule;
    if (row.kind == "action" && (cron || prompt))
        return fail(fmt::format(
            "{} is a pull request action: it has no prompt or cron. Delete it and call pr_action again to change it",
            label));
    if (cron)
        if (auto checked = cron_util::validate(*cron); !checked) return fail(fmt::format("bad cron: {}", checked.error().message()));
    if (!cron && !prompt && !enabled) return fail("give enabled, prompt or cron_expression");
    auto agent = *row.agent_id;
    if (cron || prompt) NUBO_TRY(schedules::update_agent_schedule_in(s, agent, row.id, prompt, cron));
    if (enabled) NUBO_TRY(schedules::set_agent_schedule_enabled_in(s, agent, row.id, *enabled));
    events::NewEvent event("schedule.updated");
    event.agent_id = agent;
    event.payload = {{"schedule_id", core::to_string(row.id)}, {"by", self->agent.name}, {"quiet", true}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    std::string tail;
    if (enabled) tail = *enabled ? " It is on." : " It is off and will not fire until turned back on.";
    return fmt::format("Updated schedule {}.{}", label, tail);
}

Reply delete_schedule_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("schedules"));
    auto text = NUBO_TRY(required_text(arguments, "schedule"));
    auto found = NUBO_TRY(self->find_schedule_in(s, arg_text(arguments, "agent"), text));
    NUBO_TRY(schedules::delete_agent_schedule_in(s, *found.schedule.agent_id, found.schedule.id));
    return fmt::format("Deleted schedule {}.", label_of(found));
}

Reply create_schedule_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("schedules"));
    auto agent = NUBO_TRY(self->managed_agent_in(s, NUBO_TRY(required_text(arguments, "agent"))));
    auto cron = arg_text(arguments, "cron_expression");
    std::optional<Timestamp> run_at;
    if (auto text = arg_text(arguments, "run_at")) {
        run_at = core::parse_rfc3339(*text);
        if (!run_at) return fail(fmt::format("run_at is not an RFC 3339 time: {}", *text));
    }
    std::string kind = "routine";
    if (auto given = arg_text(arguments, "kind")) {
        if (*given == "heartbeat") {
            if (!cron) return fail("a heartbeat needs a cron_expression");
            kind = "heartbeat";
        } else if (*given != "routine") {
            return fail(fmt::format("unknown kind {}; use routine or heartbeat", *given));
        }
    }
    if (cron.has_value() == run_at.has_value()) return fail("give exactly one of cron_expression or run_at");
    if (cron)
        if (auto checked = cron_util::validate(*cron); !checked) return fail(fmt::format("bad cron: {}", checked.error().message()));

    auto quest_text = arg_text(arguments, "quest");
    auto hours = arg_integer(arguments, "ends_in_hours");
    if (!quest_text && !hours) {
        auto owner = NUBO_TRY(self->owner());
        auto name = NUBO_TRY(required_text(arguments, "name"));
        auto prompt = NUBO_TRY(required_text(arguments, "prompt"));
        auto row = NUBO_TRY(schedules::create_agent_schedule_in(s, owner, agent.id, name, prompt, cron, run_at, kind));
        return fmt::format("Scheduled \"{}\" for {}.", row.name, agent.name);
    }
    if (kind != "routine" || !cron) return fail("an urgent follow-up is a routine with a cron_expression, like */10 * * * *");
    if (auto gap = cron_gap_minutes(*cron); gap && *gap < kFollowUpMinutes)
        return fail(fmt::format("check at most every {} minutes; every tick is a full turn", kFollowUpMinutes));
    std::optional<Uuid> quest;
    if (quest_text) quest = NUBO_TRY(self->reachable_quest_in(s, *quest_text, "follow")).id;
    auto owner = NUBO_TRY(self->owner());
    auto name = NUBO_TRY(required_text(arguments, "name"));
    auto prompt = NUBO_TRY(required_text(arguments, "prompt"));
    auto row = NUBO_TRY(schedules::create_follow_up_schedule_in(s, owner, agent.id, name, prompt, *cron, quest, hours));
    return fmt::format(
        "Scheduled \"{}\" for {} ({}). It ends by itself at {}{}; delete it with delete_schedule as soon as the work "
        "is done.",
        row.name, agent.name, *cron, row.expires_at ? when_text(row.expires_at) + " UTC" : std::string(),
        quest ? fmt::format(", or when quest {} closes", short_id(*quest)) : std::string());
}

}  // namespace

std::string schedule_line(const OwnedSchedule& owned) {
    const auto& r = owned.schedule;
    auto id = short_id(r.id);
    auto prompt = short_text(r.prompt, 160);
    if (r.kind == "action") {
        auto note = r.prompt != r.name ? ". Note: " + prompt : std::string();
        return fmt::format("- {} \"{}\" ({}, pull request action, quest {}): {}{}", id, r.name, owned.agent_name,
                           r.task_id ? short_id(*r.task_id) : std::string(),
                           pr_actions::schedule_state(r, core::now()), note);
    }
    std::string when = r.cron_expression ? "cron " + *r.cron_expression
                       : r.run_at        ? fmt::format("once at {} UTC", when_text(r.run_at))
                                         : std::string("no time set");
    auto next = r.next_run_at ? fmt::format(", next {} UTC", when_text(r.next_run_at)) : std::string();
    std::string endings;
    if (r.task_id) endings += fmt::format(", ends with quest {}", short_id(*r.task_id));
    if (r.expires_at) endings += fmt::format(", ends {} UTC", when_text(r.expires_at));
    return fmt::format("- {} \"{}\" ({}, {}{}) {}{}{}: {}", id, r.name, owned.agent_name, when, next,
                       r.enabled ? "on" : "OFF", r.kind == "heartbeat" ? ", heartbeat" : "", endings, prompt);
}

std::optional<std::int64_t> cron_gap_minutes(std::string_view expression) {
    auto fields = core::text::words(expression);
    if (fields.empty()) return std::nullopt;
    auto minute = fields.front();
    if (minute == "*") return 1;
    if (minute.starts_with("*/")) return signed_number(minute.substr(2));
    std::vector<std::int64_t> values;
    for (std::size_t start = 0;;) {
        auto comma = minute.find(',', start);
        auto piece = minute.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (piece.find('-') != std::string_view::npos) return 1;
        auto n = signed_number(piece);
        if (!n) return std::nullopt;
        values.push_back(*n);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    std::ranges::sort(values);
    values.erase(std::unique(values.begin(), values.end()), values.end());
    if (values.size() < 2) return std::nullopt;
    auto gap = values.front() + 60 - values.back();
    for (std::size_t i = 1; i < values.size(); ++i) gap = std::min(gap, values[i] - values[i - 1]);
    return gap;
}

Result<OwnedSchedule> Server::find_schedule_in(core::db::Session& s, const std::optional<std::string>& agent_text,
                                               std::string_view text) const {
    auto rows = NUBO_TRY(candidates_in(s, this, agent_text));
    auto needle = core::text::lower(core::text::trim(text));
    std::vector<const OwnedSchedule*> by_id, by_name, by_part;
    for (const auto& r : rows) {
        auto name = core::text::lower(r.schedule.name);
        if (core::text::count_code_points(needle) >= 4 && core::to_string(r.schedule.id).starts_with(needle))
            by_id.push_back(&r);
        if (name == needle) by_name.push_back(&r);
        if (name.find(needle) != std::string::npos) by_part.push_back(&r);
    }
    const auto& matches = !by_id.empty() ? by_id : !by_name.empty() ? by_name : by_part;
    if (matches.empty()) return fail(fmt::format("no schedule matches {}; list_schedules shows them", text));
    if (matches.size() > 1) {
        std::vector<std::string> names;
        for (const auto* m : matches)
            names.push_back(fmt::format("{} {} of {}", short_id(m->schedule.id), m->schedule.name, m->agent_name));
        return fail(fmt::format("{} matches {} schedules ({}); give the agent or the id", text, matches.size(),
                                fmt::join(names, ", ")));
    }
    NUBO_TRY(managed_agent_in(s, matches.front()->agent_slug));
    return *matches.front();
}

const Bodies& schedule_bodies() {
    static const Bodies table = {
        {"list_schedules", &store_body<list_schedules_in>},   {"create_schedule", &store_body<create_schedule_in>},
        {"update_schedule", &store_body<update_schedule_in>}, {"delete_schedule", &store_body<delete_schedule_in>},
    };
    return table;
}

}  // namespace nubo::mcp
