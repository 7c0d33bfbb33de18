#include "shared/src/todos/todo.hpp"

#include "core/db/row.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace nubo::todos {

namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 4> kPriorityWords = {"urgent", "high", "normal", "low"};
constexpr std::array<std::string_view, 4> kKinds = {"task", "message", "reply", "other"};
constexpr std::array<std::string_view, 4> kDefaultLabels = {"Start a quest", "Send a message", "Send a reply",
                                                            "Do this"};
constexpr const char* kLineTime = "%Y-%m-%d %H:%M";

// Trimmed and cut to `max` characters; none when nothing is left.
std::optional<std::string> bounded(const std::optional<std::string>& text, std::size_t max) {
    if (!text) return std::nullopt;
    auto trimmed = core::text::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(core::text::first_chars(trimmed, max));
}

std::string_view how_sent(bool same) { return same ? "exactly as you wrote it" : "with my edits, exactly this"; }

}  // namespace

Todo Todo::from_row(const core::db::Row& row) {
    Todo t;
    t.id = row.get<Uuid>("id");
    t.owner_user_id = row.get<Uuid>("owner_user_id");
    t.text = row.get<std::string>("text");
    t.priority = row.get<std::int16_t>("priority");
    t.position = row.get_opt<double>("position");
    t.added_by_agent = row.get_opt<Uuid>("added_by_agent");
    t.added_by_user = row.get_opt<Uuid>("added_by_user");
    t.source = row.get_opt<nlohmann::json>("source");
    t.due_at = row.get_opt<Timestamp>("due_at");
    t.nudge_at = row.get_opt<Timestamp>("nudge_at");
    t.nudge_count = row.get<std::int32_t>("nudge_count");
    t.repeat_nudge = row.get<bool>("repeat_nudge");
    t.last_nudged_at = row.get_opt<Timestamp>("last_nudged_at");
    t.status = row.get<std::string>("status");
    t.done_at = row.get_opt<Timestamp>("done_at");
    t.started_at = row.get_opt<Timestamp>("started_at");
    t.added_at = row.get<Timestamp>("added_at");
    t.updated_at = row.get<Timestamp>("updated_at");
    if (row.has("proposals")) t.proposals = row.get<nlohmann::json>("proposals");
    t.decision = row.get_if_selected<nlohmann::json>("decision");
    return t;
}

void Todo::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("owner_user_id", owner_user_id)
        .field("text", text)
        .field("priority", priority)
        .field("position", position)
        .field("added_by_agent", added_by_agent)
        .field("added_by_user", added_by_user)
        .field("source", source)
        .field("due_at", due_at)
        .field("nudge_at", nudge_at)
        .field("nudge_count", nudge_count)
        .field("repeat_nudge", repeat_nudge)
        .field("last_nudged_at", last_nudged_at)
        .field("status", status)
        .field("done_at", done_at)
        .field("started_at", started_at)
        .field("added_at", added_at)
        .field("updated_at", updated_at)
        .field("proposals", proposals)
        .field("decision", decision);
}

std::string Todo::age(Timestamp now) const { return age_label(now - added_at); }

std::string Todo::short_id() const { return core::to_string(id).substr(0, 8); }

Proposal Proposal::read_json(core::json::Reader& r) {
    Proposal p;
    p.kind = r.value_or<std::string>("kind", {});
    p.label = r.value_or<std::string>("label", {});
    p.to = r.optional<std::string>("to");
    p.via = r.optional<std::string>("via");
    p.title = r.optional<std::string>("title");
    p.agent = r.optional<std::string>("agent");
    p.repo = r.optional<std::string>("repo");
    p.body = r.value_or<std::string>("body", {});
    return p;
}

void Proposal::write_json(core::json::ObjectWriter& w) const {
    w.field("kind", kind).field("label", label);
    w.field_if_some("to", to).field_if_some("via", via).field_if_some("title", title);
    w.field_if_some("agent", agent).field_if_some("repo", repo);
    w.field("body", body);
}

std::optional<Proposal> Proposal::cleaned() const {
    Proposal out;
    auto k = core::text::lower_ascii(core::text::trim(kind));
    auto at = std::ranges::find(kKinds, k);
    if (at == kKinds.end()) at = kKinds.end() - 1;
    out.kind = std::string(*at);
    out.body = std::string(core::text::first_chars(core::text::trim(body), 4'000));
    out.title = bounded(title, 200);
    if (!out.title && out.body.empty()) return std::nullopt;
    auto l = bounded(label, 60);
    out.label = l ? std::move(*l) : std::string(kDefaultLabels[static_cast<std::size_t>(at - kKinds.begin())]);
    out.to = bounded(to, 120);
    out.via = bounded(via, 40);
    out.agent = bounded(agent, 80);
    out.repo = bounded(repo, 120);
    return out;
}

std::string Proposal::instruction(const Proposal& offered) const {
    const bool same = *this == offered;
    std::string out;
    if (kind == "task") {
        out = "Start the quest";
        if (!same) out += " with my edits";
        out += fmt::format(" \"{}\"", title.value_or("(untitled)"));
        if (agent) out += " for " + *agent;
        if (repo) out += " on " + *repo;
    } else if (kind == "message" || kind == "reply") {
        out = "Send it";
        if (to) out += " to " + *to;
        if (via) out += " on " + *via;
        out += ", ";
        out += how_sent(same);
    } else {
        out = "Do this, ";
        out += how_sent(same);
    }
    out += ":\n\n";
    out += body;
    return out;
}

TodoPatch TodoPatch::read_json(core::json::Reader& r) {
    TodoPatch p;
    p.text = r.optional<std::string>("text");
    p.priority = r.optional<std::int16_t>("priority");
    p.due_at = r.field<Timestamp>("due_at");
    p.nudge_at = r.field<Timestamp>("nudge_at");
    p.repeat_nudge = r.optional<bool>("repeat_nudge");
    p.started = r.optional<bool>("started");
    return p;
}

bool TodoPatch::any() const {
    return text || priority || !due_at.missing() || !nudge_at.missing() || repeat_nudge || started;
}

void PickSummary::write_json(core::json::ObjectWriter& w) const {
    w.field("edited", edited).field("index", static_cast<std::uint64_t>(index)).field("kind", kind).field("label", label);
}

std::string age_label(std::chrono::microseconds span) {
    using namespace std::chrono;
    auto secs = duration_cast<seconds>(span).count();
    if (secs >= 86'400) return std::to_string(secs / 86'400) + "d";
    if (secs >= 3'600) return std::to_string(secs / 3'600) + "h";
    return std::to_string(std::max<std::int64_t>(secs / 60, 0)) + "m";
}

std::optional<std::int16_t> priority_from(const std::optional<nlohmann::json>& value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer()) {
        // Unsigned and signed readings alike: a huge whole number is still "low".
        if (value->is_number_unsigned()) return static_cast<std::int16_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), 3));
        return clamp_priority(value->get<std::int64_t>());
    }
    if (!value->is_string()) return std::nullopt;
    auto word = core::text::lower_ascii(core::text::trim(value->get_ref<const std::string&>()));
    for (std::size_t i = 0; i < kPriorityWords.size(); ++i)
        if (word == kPriorityWords[i]) return static_cast<std::int16_t>(i);
    return std::nullopt;
}

std::int16_t clamp_priority(std::int64_t priority) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(priority, 0, 3)); }

Timestamp next_nudge(Timestamp now, std::int64_t n, const std::optional<Timestamp>& due) {
    constexpr std::array<std::chrono::seconds, 6> kWaits = {1h, 4h, 24h, 48h, 96h, 168h};
    auto step = std::clamp<std::int64_t>(n, 1, static_cast<std::int64_t>(kWaits.size())) - 1;
    auto candidate = now + kWaits[static_cast<std::size_t>(step)];
    if (due && *due > now && *due < candidate) return *due;
    return candidate;
}

std::vector<Proposal> clean_proposals(const nlohmann::json& proposals) {
    std::vector<Proposal> out;
    if (!proposals.is_array()) return out;
    auto read = core::json::read_value<std::vector<Proposal>>(proposals);
    if (!read) return out;
    for (const auto& p : *read) {
        if (out.size() == kMaxProposals) break;
        if (auto c = p.cleaned()) out.push_back(std::move(*c));
    }
    return out;
}

std::string todo_line(const Todo& todo, std::size_t place, Timestamp now,
                      const std::vector<std::pair<Uuid, std::string>>& agents) {
    std::vector<std::string> details;
    details.push_back(todo.age(now) + " old");
    if (todo.priority != 2) details.emplace_back(kPriorityWords[static_cast<std::size_t>(clamp_priority(todo.priority))]);
    if (todo.added_by_agent) {
        auto agent = std::ranges::find(agents, *todo.added_by_agent, &std::pair<Uuid, std::string>::first);
        if (agent != agents.end()) details.push_back("added by " + agent->second);
    }
    if (todo.due_at) details.push_back(fmt::format("due {} UTC", core::format_utc(*todo.due_at, kLineTime)));
    if (todo.nudge_at) details.push_back(fmt::format("next ping {} UTC", core::format_utc(*todo.nudge_at, kLineTime)));
    if (todo.status == "open" && todo.started_at) details.emplace_back("in progress");
    if (todo.status == "dismissed") details.emplace_back("cancelled");
    if (todo.decision) {
        const auto& d = *todo.decision;
        auto label = d.is_object() ? d.find("label") : d.end();
        if (d.is_object() && label != d.end() && label->is_string())
            details.push_back("approved: " + label->get<std::string>());
        else
            details.emplace_back("approved: an action");
    } else if (todo.proposals.is_array() && !todo.proposals.empty()) {
        details.push_back(fmt::format("{} suggested action(s) waiting for approval", todo.proposals.size()));
    }
    return fmt::format("{}. [{}] {} ({}) {}", place, todo.status == "open" ? " " : "x", todo.text, todo.short_id(),
                       fmt::join(details, ", "));
}

std::vector<Uuid> open_todo_ids(const std::vector<Todo>& list) {
    std::vector<Uuid> out;
    for (const auto& t : list)
        if (t.status == "open") out.push_back(t.id);
    return out;
}

}  // namespace nubo::todos
