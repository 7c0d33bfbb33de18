#include "shared/src/subscriptions/watches.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/events/event.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace nubo::watches {

namespace {

using nlohmann::json;

constexpr std::string_view kGithubWeb = "https://github.com/";
constexpr std::string_view kValues = "match values must be short text, whole numbers or true/false";
constexpr std::size_t kMostValueBytes = 200;

constexpr std::string_view kLockAgent = "SELECT 1 FROM agent_profiles WHERE id = $1 FOR UPDATE";
constexpr std::string_view kClearEnded =
    "DELETE FROM agent_subscriptions WHERE agent_id = $1 AND expires_at IS NOT NULL AND expires_at <= NOW()";
constexpr std::string_view kUpsert = R"sql(
    INSERT INTO agent_subscriptions (agent_id, event_type, match, expires_at, note)
    VALUES ($1, $2, $3, NOW() + make_interval(days => $4::int), $5)
    ON CONFLICT (agent_id, event_type, match, COALESCE(task_id, '00000000-0000-0000-0000-000000000000'::uuid))
    DO UPDATE SET expires_at = EXCLUDED.expires_at, note = COALESCE(EXCLUDED.note, agent_subscriptions.note)
    RETURNING id, event_type, match, task_id, expires_at, note, created_at)sql";
constexpr std::string_view kCountOwn =
    "SELECT COUNT(*) FROM agent_subscriptions WHERE agent_id = $1 AND task_id IS NULL AND match <> '{}'::jsonb";
constexpr std::string_view kWatches = R"sql(
    SELECT id, event_type, match, task_id, expires_at, note, created_at FROM agent_subscriptions
     WHERE agent_id = $1 AND (match <> '{}'::jsonb OR task_id IS NOT NULL)
     ORDER BY task_id IS NULL, task_id, created_at)sql";
constexpr std::string_view kRemove = R"sql(
    DELETE FROM agent_subscriptions
     WHERE agent_id = $1 AND task_id IS NULL AND match <> '{}'::jsonb
       AND ($2 = '' OR event_type = $2) AND match @> $3::jsonb)sql";

bool field_name(std::string_view key) {
    if (key.empty() || key.size() > 32) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool repo_segment(std::string_view part) {
    if (part.empty() || part.find_first_not_of('.') == std::string_view::npos) return false;
    for (char c : part)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

bool owner_and_name(std::string_view repo) {
    auto slash = repo.find('/');
    if (slash == std::string_view::npos) return false;
    return repo_segment(repo.substr(0, slash)) && repo_segment(repo.substr(slash + 1));
}

std::optional<std::int64_t> whole(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

std::optional<std::int64_t> whole_number(const json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return std::nullopt;
}

std::string until(const std::optional<Timestamp>& end) {
    return end ? fmt::format(" (until {})", core::format_utc(*end, "%Y-%m-%d")) : std::string();
}

}  // namespace

Watch Watch::from_row(const core::db::Row& row) {
    return Watch{.id = row.get<Uuid>("id"),
                 .event_type = row.get<std::string>("event_type"),
                 .match = row.get<json>("match"),
                 .task_id = row.get<std::optional<Uuid>>("task_id"),
                 .expires_at = row.get<std::optional<Timestamp>>("expires_at"),
                 .note = row.get<std::optional<std::string>>("note"),
                 .created_at = row.get<Timestamp>("created_at")};
}

std::string Watch::label() const {
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        if (!match.is_object()) return std::nullopt;
        auto it = match.find(key);
        if (it == match.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (auto channel_id = text("slack_channel_id")) {
        auto channel = *channel_id;
        if (note && note->starts_with('#')) channel = fmt::format("{} ({})", *note, *channel_id);
        auto out = text("thread_root") ? fmt::format("Slack thread {} in {}", *text("thread_root"), channel)
                                       : fmt::format("Slack channel {}", channel);
        if (note && note->size() > 7 && note->starts_with("https://")) out += " " + *note;
        return out + until(expires_at);
    }
    std::string base;
    if (auto repo = text("repo")) {
        base = *repo;
        if (auto number = match.find("number"); number != match.end())
            if (auto n = whole_number(*number)) base = fmt::format("{}#{}", *repo, *n);
    } else {
        base = match.dump();
    }
    auto out = fmt::format("{} on {}", event_type, base);
    if (task_id)
        out += fmt::format(" (quest {}, ends with its pull request)", core::to_string(*task_id).substr(0, 8));
    else
        out += until(expires_at);
    return out;
}

Result<json> check_match(const json& value) {
    if (!value.is_object()) return fail(R"(match must be an object like {"repo": "owner/name", "number": 12})");
    if (value.empty()) return fail("match needs at least one field");
    if (value.size() > kMostFields) return fail(fmt::format("match takes at most {} fields", kMostFields));
    json out = json::object();
    for (const auto& [key, v] : value.items()) {
        if (!field_name(key))
            return fail(fmt::format("{} is not a payload field name; use lowercase letters, digits and underscores",
                                    core::json::quoted(key)));
        if (v.is_boolean()) {
            out[key] = v;
        } else if (auto n = whole_number(v)) {
            out[key] = *n;
        } else if (v.is_string() && v.get_ref<const std::string&>().size() <= kMostValueBytes &&
                   !core::text::is_blank(v.get_ref<const std::string&>())) {
            std::string trimmed(core::text::trim(v.get_ref<const std::string&>()));
            out[key] = key == "repo" ? core::text::lower_ascii(trimmed) : trimmed;
        } else {
            return fail(std::string(kValues));
        }
    }
    if (auto repo = out.find("repo"); repo != out.end() && repo->is_string() && !owner_and_name(repo->get<std::string>()))
        return fail("repo must look like owner/name");
    return out;
}

std::optional<std::pair<std::string, std::int64_t>> parse_pr_ref(std::string_view text) {
    text = core::text::trim(text);
    while (text.ends_with('/')) text.remove_suffix(1);
    if (text.size() > kGithubWeb.size() - 1 && text.starts_with(kGithubWeb)) text.remove_prefix(kGithubWeb.size());
    std::string repo;
    std::string_view number;
    if (auto hash = text.find('#'); hash != std::string_view::npos) {
        repo = std::string(text.substr(0, hash));
        number = text.substr(hash + 1);
    } else {
        std::vector<std::string_view> parts;
        for (std::size_t start = 0;;) {
            auto slash = text.find('/', start);
            parts.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        if (parts.size() < 4) return std::nullopt;
        if (parts[2] != "issues" && parts[2] != "pulls" && parts[2] != "pull") return std::nullopt;
        repo = fmt::format("{}/{}", parts[0], parts[1]);
        number = parts[3];
    }
    auto n = whole(number);
    if (!n || *n <= 0) return std::nullopt;
    auto cleaned = check_match(json{{"repo", repo}});
    if (!cleaned) return std::nullopt;
    return std::pair{(*cleaned)["repo"].get<std::string>(), *n};
}

Result<Watch> add_watch_in(core::db::Session& s, const Uuid& agent, std::string_view event_type, const json& match,
                           std::optional<std::int64_t> days, const std::optional<std::string>& note) {
    auto type = events::normalize_event_type(event_type);
    if (!type)
        return fail(fmt::format("{} is not an event type",
                                core::json::quoted(event_type)));
    auto cleaned = NUBO_TRY(check_match(match));
    auto length = std::clamp<std::int64_t>(days.value_or(kDefaultDays), 1, kMostDays);
    std::optional<std::string> kept;
    if (note && !core::text::is_blank(*note))
        kept = std::string(core::text::first_chars(core::text::trim(*note), kNoteChars));
    NUBO_TRY(s.exec(kLockAgent, agent));
    NUBO_TRY(s.exec(kClearEnded, agent));
    auto row = NUBO_TRY(s.query_one(kUpsert, agent, *type, cleaned, length, kept));
    if (NUBO_TRY(s.query_scalar<std::int64_t>(kCountOwn, agent)) > kMostAgentWatches)
        return fail(fmt::format("at most {} watches per agent; stop watching something first", kMostAgentWatches));
    return Watch::from_row(row);
}

Result<std::vector<Watch>> watches_in(core::db::Session& s, const Uuid& agent) {
    NUBO_TRY(s.exec(kClearEnded, agent));
    std::vector<Watch> out;
    for (const auto& row : NUBO_TRY(s.query(kWatches, agent))) out.push_back(Watch::from_row(row));
    return out;
}

Result<std::int64_t> remove_watches_in(core::db::Session& s, const Uuid& agent, std::string_view event_type,
                                       const json& match) {
    auto cleaned = NUBO_TRY(check_match(match));
    return static_cast<std::int64_t>(NUBO_TRY(s.exec(kRemove, agent, std::string(event_type), cleaned)));
}

}  // namespace nubo::watches
