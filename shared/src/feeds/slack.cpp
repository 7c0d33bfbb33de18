#include "shared/src/feeds/slack.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/orgs/users.hpp"

#include <fmt/format.h>

namespace nubo::feeds {

namespace {

constexpr std::string_view kSeen = R"sql(
    INSERT INTO slack_seen (user_id, team_id, channel_id, ts) VALUES ($1, $2, $3, $4)
    ON CONFLICT DO NOTHING)sql";
constexpr std::string_view kSeenEvent =
    "UPDATE slack_seen SET event_seq = $5 WHERE user_id = $1 AND team_id = $2 AND channel_id = $3 AND ts = $4";
constexpr std::string_view kPrune =
    "DELETE FROM slack_seen WHERE user_id = $1 AND created_at < NOW() - INTERVAL '30 days'";
// The person a Slack member is linked to, and whether the owner trusts them.
constexpr std::string_view kAuthor = R"sql(
    SELECT i.user_id,
           EXISTS (SELECT 1 FROM world_trusted w WHERE w.owner_user_id = $3 AND w.user_id = i.user_id) AS trusted
      FROM slack_identities i
     WHERE i.team_id = $1 AND i.slack_user_id = $2 AND i.user_id IS NOT NULL
     LIMIT 1)sql";
constexpr std::string_view kWatches = R"sql(
    SELECT s.match->>'slack_channel_id' AS channel_id, s.match->>'thread_root' AS thread_root,
           s.match->>'team_id' AS team_id,
           to_char(EXTRACT(EPOCH FROM MIN(s.created_at)), 'FM999999999990.000000') AS since
      FROM agent_subscriptions s
      JOIN agent_profiles a ON a.id = s.agent_id
     WHERE a.owner_user_id = $1 AND a.paused_reason IS NULL AND s.task_id IS NULL
       AND s.match ? 'slack_channel_id' AND s.event_type IN ('slack.', 'slack.watched')
       AND (s.expires_at IS NULL OR s.expires_at > NOW())
     GROUP BY 1, 2, 3
     ORDER BY MIN(s.created_at) DESC
     LIMIT 200)sql";

bool digits_and_capitals(std::string_view s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

std::string cut(std::string_view text, std::size_t chars) { return std::string(core::text::first_chars(text, chars)); }

Result<std::string> author_trust_in(core::db::Session& s, const Uuid& owner, const SlackNotification& n) {
    if (n.author_id.empty()) return std::string("outside");
    auto row = NUBO_TRY(s.query_opt(kAuthor, n.team_id, n.author_id, owner));
    if (!row) return std::string("outside");
    if (row->get<Uuid>("user_id") == owner) return std::string("owner");
    return std::string(row->get<bool>("trusted") ? "trusted" : "person");
}

}  // namespace

bool slack_id(std::string_view text) { return digits_and_capitals(text, 2, 32); }

bool conversation_id(std::string_view text) {
    return slack_id(text) && (text.front() == 'C' || text.front() == 'D' || text.front() == 'G');
}

bool slack_ts(std::string_view text) {
    auto dot = text.find('.');
    if (dot == std::string_view::npos || dot < 1 || dot > 12 || text.size() - dot - 1 != 6) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != dot && !(text[i] >= '0' && text[i] <= '9')) return false;
    return true;
}

std::optional<std::string> SlackNotification::validate() const {
    if (kind != "dm" && kind != "thread" && kind != "mention" && kind != "watched" && kind != "highlight")
        return "unknown kind";
    if (!slack_id(team_id) || !slack_id(channel_id)) return "invalid Slack id";
    if (!slack_ts(ts) || (thread_ts && !slack_ts(*thread_ts))) return "invalid Slack timestamp";
    if (!author_id.empty() && !slack_id(author_id)) return "invalid Slack author";
    if (!permalink.empty() && !permalink.starts_with("https://")) return "invalid permalink";
    return std::nullopt;
}

nlohmann::json SlackNotification::payload(const Uuid& owner) const {
    return {
        {"owner_user_id", core::to_string(owner)},
        {"kind", kind},
        {"team_id", team_id},
        {"team", cut(team, 120)},
        {"slack_channel_id", channel_id},
        {"channel_name", cut(channel_name, 120)},
        {"ts", ts},
        {"thread_ts", thread_ts ? nlohmann::json(*thread_ts) : nlohmann::json(nullptr)},
        {"thread_root", thread_ts && !thread_ts->empty() ? *thread_ts : ts},
        {"author", cut(author, 120)},
        {"author_id", author_id},
        {"text", cut(text, 2000)},
        {"permalink", cut(permalink, 500)},
    };
}

SlackNotification SlackNotification::read_json(core::json::Reader& r) {
    SlackNotification n;
    n.kind = r.required<std::string>("kind");
    n.team_id = r.required<std::string>("team_id");
    n.team = r.defaulted<std::string>("team");
    n.channel_id = r.required<std::string>("channel_id");
    n.channel_name = r.defaulted<std::string>("channel_name");
    n.ts = r.required<std::string>("ts");
    n.thread_ts = r.optional<std::string>("thread_ts");
    n.author = r.defaulted<std::string>("author");
    n.author_id = r.defaulted<std::string>("author_id");
    n.text = r.defaulted<std::string>("text");
    n.permalink = r.defaulted<std::string>("permalink");
    return n;
}

SlackBatch SlackBatch::read_json(core::json::Reader& r) {
    return {r.required<std::vector<SlackNotification>>("notifications")};
}

void WatchedChannel::write_json(core::json::ObjectWriter& w) const {
    w.field("channel_id", channel_id).field("team_id", team_id);
}

void WatchedThread::write_json(core::json::ObjectWriter& w) const {
    w.field("channel_id", channel_id).field("thread_ts", thread_ts).field("team_id", team_id).field("since", since);
}

void SlackWatchTargets::write_json(core::json::ObjectWriter& w) const {
    w.field("channels", channels).field("threads", threads);
}

Result<bool> record_slack_in(core::db::Session& s, const Uuid& owner, const SlackNotification& n) {
    auto source = NUBO_TRY(orgs::slack_source_in(s, owner));
    if (source != "both" && source != "desktop") return false;
    auto trust = NUBO_TRY(author_trust_in(s, owner, n));
    if (NUBO_TRY(s.exec(kSeen, owner, n.team_id, n.channel_id, n.ts)) == 0) return false;
    auto payload = n.payload(owner);
    payload["via"] = "desktop";
    payload["author_trust"] = trust;
    auto event = events::NewEvent::make(n.kind == "watched" ? "slack.watched" : "slack.notification")
                     .with_payload(std::move(payload));
    event.actor_user_id = owner;
    auto seq = NUBO_TRY(events::emit_in(s, event, std::nullopt));
    NUBO_TRY(s.exec(kSeenEvent, owner, n.team_id, n.channel_id, n.ts, seq));
    NUBO_TRY(s.exec(kPrune, owner));
    return true;
}

Result<SlackWatchTargets> slack_watch_targets_in(core::db::Session& s, const Uuid& owner) {
    SlackWatchTargets out;
    for (const auto& row : NUBO_TRY(s.query(kWatches, owner))) {
        auto channel = row.get<std::string>("channel_id");
        auto root = row.get<std::optional<std::string>>("thread_root");
        auto team = row.get<std::optional<std::string>>("team_id");
        if (!conversation_id(channel) || (team && !slack_id(*team))) continue;
        if (root && slack_ts(*root))
            out.threads.push_back({channel, *root, team, row.get<std::string>("since")});
        else
            out.channels.push_back({channel, team});
    }
    return out;
}

}  // namespace nubo::feeds
