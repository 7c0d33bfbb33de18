#include "shared/src/github_feed/record.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shared/src/events/emit.hpp"

#include <algorithm>

namespace nubo::github_feed {

namespace {

constexpr std::int32_t kSeenDays = 45;

constexpr std::string_view kLockOwner =
    "SELECT github_feed, github_feed_primed_at FROM users WHERE id = $1 FOR UPDATE";
constexpr std::string_view kSeen =
    "INSERT INTO github_seen (user_id, notification_id, updated_at) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING";
constexpr std::string_view kPrime =
    "UPDATE users SET github_feed_primed_at = GREATEST(NOW(), $2), github_feed_seen_at = NOW() WHERE id = $1";
constexpr std::string_view kSeenEvent =
    "UPDATE github_seen SET event_seq = $4 WHERE user_id = $1 AND notification_id = $2 AND updated_at = $3";
constexpr std::string_view kHurryChecks = R"sql(
    UPDATE task_milestones SET data = COALESCE(data, '{}'::jsonb) - 'runner_next_check_at',
                               next_check_at = NOW(), updated_at = NOW()
     WHERE task_id = ANY($1) AND kind = 'merge' AND status = 'active')sql";
constexpr std::string_view kSeenNow = "UPDATE users SET github_feed_seen_at = NOW() WHERE id = $1";
constexpr std::string_view kPrune =
    "DELETE FROM github_seen WHERE user_id = $1 AND created_at < NOW() - make_interval(days => $2)";

// The owner's open quests with an active merge check that the notification concerns: by a
// quest-bound subscription, by the pull request's key, or by the branch of a check run.
constexpr std::string_view kQuestsOf = R"sql(
    SELECT t.id FROM agent_tasks t
      JOIN agent_profiles a ON a.id = t.assigned_agent_id
     WHERE a.owner_user_id = $1 AND t.status <> 'cancelled'
       AND EXISTS (SELECT 1 FROM task_milestones m WHERE m.task_id = t.id AND m.kind = 'merge' AND m.status = 'active')
       AND (EXISTS (SELECT 1 FROM agent_subscriptions s
                     WHERE s.task_id = t.id AND $5::jsonb @> s.match
                       AND (s.event_type = $2 OR (s.event_type LIKE '%.' AND starts_with($2, s.event_type))))
            OR ($4::bigint IS NOT NULL
                AND world_pr_watch_key(t.pr_url) = jsonb_build_object('repo', $3::text, 'number', $4::bigint))
            OR ($6::text IS NOT NULL AND t.pr_url IS NOT NULL AND t.branch = $6
                AND world_pr_watch_key(t.pr_url)->>'repo' = $3))
     ORDER BY t.updated_at DESC NULLS LAST
     LIMIT 3)sql";

}  // namespace

GithubBatch GithubBatch::read_json(core::json::Reader& r) {
    return {r.required<std::vector<GithubNotification>>("notifications")};
}

GithubRecorded GithubRecorded::read_json(core::json::Reader& r) {
    GithubRecorded out;
    out.enabled = r.optional<bool>("enabled").value_or(false);
    out.primed = r.optional<bool>("primed").value_or(false);
    out.created = r.optional<std::uint64_t>("created").value_or(0);
    return out;
}

void GithubRecorded::write_json(core::json::ObjectWriter& w) const {
    w.field("enabled", enabled).field("primed", primed).field("created", created).field("quests", quests);
}

Result<GithubRecorded> record_github_in(core::db::Session& s, const Uuid& owner,
                                        const std::vector<GithubNotification>& notifications) {
    GithubRecorded out;
    auto row = NUBO_TRY(s.query_opt(kLockOwner, owner));
    if (!row || !row->get<bool>("github_feed")) return out;
    out.enabled = true;
    auto primed_at = row->get<std::optional<Timestamp>>("github_feed_primed_at");

    std::vector<const GithubNotification*> batch;
    for (std::size_t i = 0; i < notifications.size() && i < kMostNotifications; ++i)
        batch.push_back(&notifications[i]);
    std::stable_sort(batch.begin(), batch.end(), [](auto* a, auto* b) { return a->updated_at < b->updated_at; });

    if (!primed_at) {
        Timestamp newest{};
        for (auto* n : batch) {
            NUBO_TRY(s.exec(kSeen, owner, n->id, n->updated_at));
            newest = std::max(newest, n->updated_at);
        }
        std::optional<Timestamp> latest;
        if (!batch.empty()) latest = newest;
        NUBO_TRY(s.exec(kPrime, owner, latest));
        out.primed = true;
        return out;
    }

    for (auto* n : batch) {
        if (NUBO_TRY(s.exec(kSeen, owner, n->id, n->updated_at)) == 0) continue;
        if (n->updated_at <= *primed_at) continue;
        auto type = n->event_type();
        auto payload = n->payload(owner);
        std::string repo = payload.value("repo", "");
        std::optional<std::int64_t> number;
        if (auto it = payload.find("number"); it != payload.end() && it->is_number_integer()) number = it->get<std::int64_t>();
        std::optional<std::string> branch;
        if (auto it = payload.find("branch"); it != payload.end() && it->is_string()) branch = it->get<std::string>();
        auto rows = NUBO_TRY(s.query(kQuestsOf, owner, type, repo, number, payload, branch));
        std::vector<Uuid> found;
        for (const auto& r : rows) found.push_back(r.get<Uuid>("id"));
        if (!found.empty()) payload["task_ids"] = [&] {
            auto ids = nlohmann::json::array();
            for (const auto& id : found) ids.push_back(core::to_string(id));
            return ids;
        }();
        auto event = events::NewEvent::make(type).with_payload(std::move(payload));
        if (!found.empty()) event.task_id = found.front();
        event.actor_user_id = owner;
        auto seq = NUBO_TRY(events::emit_in(s, event, std::nullopt));
        NUBO_TRY(s.exec(kSeenEvent, owner, n->id, n->updated_at, seq));
        for (const auto& id : found)
            if (std::find(out.quests.begin(), out.quests.end(), id) == out.quests.end()) out.quests.push_back(id);
        ++out.created;
    }
    if (!out.quests.empty()) NUBO_TRY(s.exec(kHurryChecks, out.quests));
    NUBO_TRY(s.exec(kSeenNow, owner));
    NUBO_TRY(s.exec(kPrune, owner, kSeenDays));
    return out;
}

}  // namespace nubo::github_feed
