#include "shared/src/repairs/repairs.hpp"

#include "core/db/session.hpp"
#include "shared/src/environment/sealing.hpp"
#include "shared/src/feed_auth/secret.hpp"
#include "shared/src/quests/quest_closure.hpp"
#include "shared/src/run_recording/billing.hpp"
#include "shared/src/world/store.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace nubo::repairs {

using core::db::Session;

namespace {

// Every sealed value with the owner and name it was sealed for. Shared keys of the default
// organisation are sealed for the nil id.
constexpr std::string_view kSealedValues = R"sql(
    SELECT 'user' AS table_key, owner_user_id AS aad_owner, name, ciphertext, nonce
      FROM world_environment
    UNION ALL
    SELECT 'variant', owner_user_id, name || '@' || environment, ciphertext, nonce
      FROM world_environment_variants
    UNION ALL
    SELECT org_id::text,
           CASE WHEN org_id = world_default_org() THEN '00000000-0000-0000-0000-000000000000'::uuid ELSE org_id END,
           name, ciphertext, nonce
      FROM world_shared_environment
    UNION ALL
    SELECT 'feed', id, $1::text, secret_ciphertext, secret_nonce
      FROM agent_feeds
     WHERE secret_ciphertext IS NOT NULL AND secret_nonce IS NOT NULL)sql";

// Each rewrite holds only while the row still has the ciphertext that was read, so a value saved
// meanwhile wins over the rotation.
constexpr std::string_view kResealUser = R"sql(
    UPDATE world_environment SET ciphertext = $1, nonce = $2
     WHERE owner_user_id = $3 AND name = $4 AND ciphertext = $5)sql";
constexpr std::string_view kResealVariant = R"sql(
    UPDATE world_environment_variants SET ciphertext = $1, nonce = $2
     WHERE owner_user_id = $3 AND name = $4 AND environment = $5 AND ciphertext = $6)sql";
constexpr std::string_view kResealFeed = R"sql(
    UPDATE agent_feeds SET secret_ciphertext = $1, secret_nonce = $2
     WHERE id = $3 AND secret_ciphertext = $4)sql";
constexpr std::string_view kResealShared = R"sql(
    UPDATE world_shared_environment SET ciphertext = $1, nonce = $2
     WHERE org_id = $3::uuid AND name = $4 AND ciphertext = $5)sql";

constexpr std::string_view kBadVariantRow = "bad key environment row";

constexpr std::string_view kFeedsWithoutSecret = R"sql(
    SELECT id FROM agent_feeds WHERE kind = 'webhook' AND secret_ciphertext IS NULL)sql";
constexpr std::string_view kGiveFeedSecret = R"sql(
    UPDATE agent_feeds
       SET secret_ciphertext = $1, secret_nonce = $2, secret_set_at = NOW(), secret_shown_at = NULL
     WHERE id = $3 AND secret_ciphertext IS NULL)sql";

// A device run that failed on a full disk before it did any work goes back in the queue, to wait
// for space: only when its quest failed with it, its agent is not paused, nothing came after it in
// its session and its quest has no other run on the way.
constexpr std::string_view kRequeueDiskStranded = R"sql(
    UPDATE session_runs r
       SET status = 'queued', waiting_for = 'disk', error = NULL, cause = NULL, diagnosis = NULL,
           finished_at = NULL, claimed_by = NULL, started_at = NULL, heartbeat_at = NULL, lease_expires_at = NULL
      FROM agent_tasks t, agent_profiles a
     WHERE t.id = r.task_id
       AND a.id = r.agent_id
       AND r.status = 'failed'
       AND r.kind IN ('task', 'followup', 'review', 'publish')
       AND r.runner_id IS NOT NULL
       AND r.diagnosis->>'failure' = 'disk_full'
       AND r.diagnosis->>'stage' = 'start'
       AND (r.diagnosis->'turns' IS NULL OR r.diagnosis->'turns' = '0'::jsonb)
       AND NOT EXISTS (SELECT 1 FROM session_run_events e
                        WHERE e.run_id = r.id AND e.kind IN ('text', 'tool')
                          AND e.body NOT LIKE 'Session started: %')
       AND r.finished_at > NOW() - INTERVAL '3 days'
       AND t.status = 'failed'
       AND a.paused_reason IS NULL
       AND NOT EXISTS (SELECT 1 FROM session_runs later
                        WHERE later.session_id = r.session_id
                          AND (later.created_at, later.id) > (r.created_at, r.id))
       AND NOT EXISTS (SELECT 1 FROM session_runs other
                        WHERE other.task_id = r.task_id AND other.status IN ('queued', 'running'))
    RETURNING r.id, r.session_id, r.agent_id, r.task_id, r.kind)sql";

constexpr std::string_view kReactivateSessions = R"sql(
    UPDATE agent_sessions
       SET status = 'active', updated_at = NOW()
     WHERE id IN ($1, (SELECT s.parent_session_id FROM agent_sessions s WHERE s.id = $1))
       AND status = 'failed'
       AND role IN ('task', 'review')
       AND attempt_state IS NULL)sql";

struct StoredSecret {
    std::string table_key;
    Uuid aad_owner;
    std::string name;
    std::vector<std::uint8_t> ciphertext;
    std::vector<std::uint8_t> nonce;

    static StoredSecret from_row(const core::db::Row& row) {
        return {row.get<std::string>("table_key"), row.get<Uuid>("aad_owner"), row.get<std::string>("name"),
                row.get<std::vector<std::uint8_t>>("ciphertext"), row.get<std::vector<std::uint8_t>>("nonce")};
    }
};

Result<std::vector<StoredSecret>> sealed_values_in(Session& s) {
    std::vector<StoredSecret> out;
    for (const auto& row : NUBO_TRY(s.query(kSealedValues, std::string(feed_auth::kSecretName))))
        out.push_back(StoredSecret::from_row(row));
    return out;
}

Result<std::uint64_t> write_resealed_in(Session& s, const StoredSecret& row, const environment::Sealed& sealed) {
    if (row.table_key == "user") {
        return s.exec(kResealUser, sealed.ciphertext, sealed.nonce, row.aad_owner, row.name, row.ciphertext);
    }
    if (row.table_key == "variant") {
        auto at = row.name.find('@');
        if (at == std::string::npos) return fail(std::string(kBadVariantRow));
        return s.exec(kResealVariant, sealed.ciphertext, sealed.nonce, row.aad_owner, row.name.substr(0, at),
                      row.name.substr(at + 1), row.ciphertext);
    }
    if (row.table_key == "feed") {
        return s.exec(kResealFeed, sealed.ciphertext, sealed.nonce, row.aad_owner, row.ciphertext);
    }
    return s.exec(kResealShared, sealed.ciphertext, sealed.nonce, row.table_key, row.name, row.ciphertext);
}

Result<std::vector<Uuid>> feeds_without_secret_in(Session& s) {
    std::vector<Uuid> out;
    for (const auto& row : NUBO_TRY(s.query(kFeedsWithoutSecret))) out.push_back(row.get<Uuid>("id"));
    return out;
}

Result<std::uint64_t> give_feed_secret_in(Session& s, const Uuid& feed, const environment::Sealed& sealed) {
    return s.exec(kGiveFeedSecret, sealed.ciphertext, sealed.nonce, feed);
}

struct StrandedRun {
    Uuid id;
    Uuid session_id;
    Uuid agent_id;
    std::optional<Uuid> task_id;
    std::string kind;

    static StrandedRun from_row(const core::db::Row& row) {
        return {row.get<Uuid>("id"), row.get<Uuid>("session_id"), row.get<Uuid>("agent_id"),
                row.get_opt<Uuid>("task_id"), row.get<std::string>("kind")};
    }
};

}  // namespace

core::Task<Result<KeyRotation>> rotate_environment_key(const world::WorldStore& store) {
    auto current = environment::master_key();
    if (!current) co_return std::unexpected(std::move(current).error());
    const auto previous = environment::previous_keys();
    auto rows = co_await store.transact(sealed_values_in);
    if (!rows) co_return std::unexpected(std::move(rows).error());

    KeyRotation counts;
    for (const auto& row : *rows) {
        auto opened = environment::open_with_keys(*current, previous, row.aad_owner, row.name, row.ciphertext,
                                                  row.nonce);
        if (!opened) {
            ++counts.unreadable;
            continue;
        }
        if (!opened->by_previous) {
            ++counts.current;
            continue;
        }
        auto sealed = environment::encrypt(*current, row.aad_owner, row.name, opened->value);
        if (!sealed) co_return std::unexpected(std::move(sealed).error());
        auto written = co_await store.transact(write_resealed_in, row, *sealed);
        if (!written) co_return std::unexpected(std::move(written).error());
        counts.rotated += *written;
    }
    co_return counts;
}

core::Task<Result<std::uint64_t>> ensure_feed_secrets(const world::WorldStore& store) {
    auto feeds = co_await store.transact(feeds_without_secret_in);
    if (!feeds) co_return std::unexpected(std::move(feeds).error());
    std::uint64_t made = 0;
    for (const auto& feed : *feeds) {
        auto sealed = feed_auth::seal_new_secret(feed);
        if (!sealed) co_return std::unexpected(std::move(sealed).error());
        auto given = co_await store.transact(give_feed_secret_in, feed, *sealed);
        if (!given) co_return std::unexpected(std::move(given).error());
        made += *given;
    }
    co_return made;
}

Result<std::uint64_t> resume_disk_stranded_in(Session& s) {
    std::vector<StrandedRun> runs;
    for (const auto& row : NUBO_TRY(s.query(kRequeueDiskStranded))) runs.push_back(StrandedRun::from_row(row));
    for (const auto& run : runs) {
        NUBO_TRY(s.exec(kReactivateSessions, run.session_id));
        NUBO_TRY(quests::reopen_quest_in(s, run.task_id));

        NUBO_TRY(run_recording::emit_waiting_in(s, run.agent_id, run.session_id, run.id, run.task_id, run.kind,
                                                true));
    }
    return runs.size();
}

}  // namespace nubo::repairs
