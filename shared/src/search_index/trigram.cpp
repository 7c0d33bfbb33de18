#include "shared/src/search_index/trigram.hpp"

#include "core/db/session.hpp"
#include "core/env.hpp"
#include "core/log/log.hpp"

#include <chrono>
#include <string_view>

namespace nubo::search_index {

namespace {

constexpr std::string_view kTarget = "nubo_shared::search_index";

struct TrigramIndex {
    std::string_view name;
    std::string_view table;
    std::string_view column;
};

// The texts that world search matches, in the order they are built.
constexpr TrigramIndex kIndexes[] = {
    {"idx_search_agent_messages_body", "agent_messages", "body"},
    {"idx_search_channel_messages_body", "channel_messages", "body"},
    {"idx_search_reports_title", "world_reports", "title"},
    {"idx_search_reports_body", "world_reports", "body"},
    {"idx_search_tasks_title", "agent_tasks", "title"},
    {"idx_search_tasks_description", "agent_tasks", "description"},
};

// Qualified by its schema, so the index statements work whatever the search path is.
constexpr std::string_view kTrigramOps = R"sql(
    SELECT quote_ident(n.nspname) || '.gin_trgm_ops' AS ops
      FROM pg_opclass c
      JOIN pg_namespace n ON n.oid = c.opcnamespace
      JOIN pg_am a ON a.oid = c.opcmethod
     WHERE c.opcname = 'gin_trgm_ops' AND a.amname = 'gin'
     LIMIT 1)sql";

// Whether the index exists, is valid, and is being built by some session right now.
constexpr std::string_view kIndexState = R"sql(
    SELECT to_regclass($1) IS NOT NULL AS present,
           COALESCE((SELECT indisvalid FROM pg_index WHERE indexrelid = to_regclass($1)), false) AS valid,
           EXISTS (SELECT 1 FROM pg_stat_progress_create_index WHERE index_relid = to_regclass($1)) AS building)sql";

constexpr std::string_view kCreateExtension = "CREATE EXTENSION IF NOT EXISTS pg_trgm";
constexpr std::string_view kLiftTimeout = "SET statement_timeout = 0";
constexpr std::string_view kResetTimeout = "RESET statement_timeout";

}  // namespace

bool enabled() { return core::env::get("WORLD_SEARCH_INDEX") != "off"; }

Result<std::optional<std::string>> trigram_ops(core::db::Session& conn) {
    auto row = NUBO_TRY(conn.query_opt(kTrigramOps));
    if (!row) return std::optional<std::string>();
    return row->get_opt<std::string>("ops");
}

Result<std::uint64_t> build(core::db::Conn& conn) {
    auto ops = NUBO_TRY(trigram_ops(conn));
    if (!ops) {
        if (auto created = conn.exec_script(kCreateExtension); !created) {
            core::log::warn(kTarget, "pg_trgm is not available, so search reads without trigram indexes",
                            {{"error", created.error().what()}});
            return 0;
        }
        ops = NUBO_TRY(trigram_ops(conn));
        if (!ops) {
            core::log::warn(kTarget, "pg_trgm has no gin operator class, so search reads without trigram indexes");
            return 0;
        }
    }

    std::uint64_t built = 0;
    for (const auto& index : kIndexes) {
        auto state = NUBO_TRY(conn.query_one(kIndexState, index.name));
        if (state.get<bool>("building")) continue;
        const bool present = state.get<bool>("present");
        if (present && state.get<bool>("valid")) continue;
        const std::string name(index.name);
        if (present) {
            // Left behind by a concurrent build that failed.
            if (auto dropped = conn.exec_script("DROP INDEX CONCURRENTLY IF EXISTS " + name); !dropped) {
                core::log::warn(kTarget, "Could not drop an unfinished search index",
                                {{"error", dropped.error().what()}, {"index", name}});
                continue;
            }
        }
        const auto started = std::chrono::steady_clock::now();
        const std::string create = "CREATE INDEX CONCURRENTLY IF NOT EXISTS " + name + " ON " +
                                   std::string(index.table) + " USING gin (" + std::string(index.column) + " " +
                                   *ops + ")";
        if (auto created = conn.exec_script(create); !created) {
            core::log::warn(kTarget, "Could not build search index",
                            {{"error", created.error().what()}, {"index", name}});
            continue;
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        core::log::info(kTarget, "Built search index", {{"index", name}, {"ms", static_cast<std::int64_t>(ms)}});
        ++built;
    }
    return built;
}

core::Task<Result<std::uint64_t>> ensure(const core::db::Pool& pool) {
    co_return co_await pool.with([](core::db::Conn& conn) -> Result<std::uint64_t> {
        // Whatever happens below, the connection goes back to the pool with its settings reset
        // (or is closed), never with the time-out switched off.
        conn.restore_settings_on_release();
        NUBO_TRY(conn.exec_script(kLiftTimeout));
        auto built = build(conn);
        (void)conn.exec_script(kResetTimeout);
        return built;
    });
}

}  // namespace nubo::search_index
