#include "api/src/startup/migrate.hpp"

#include "core/text.hpp"

#include "core/db/pool.hpp"
#include "core/env.hpp"
#include "core/log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

namespace nubo::startup::migrate {

namespace {

using core::db::Conn;
using core::db::Pool;
using core::db::Session;
using core::db::Tx;

constexpr std::string_view kLedgerColumns = R"sql((
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMPTZ NOT NULL DEFAULT now(),
    success BOOLEAN NOT NULL,
    checksum BYTEA NOT NULL,
    execution_time BIGINT NOT NULL
))sql";

// "CREATE TABLE" or "CREATE TABLE IF NOT EXISTS" the ledger.
std::string create_ledger(std::string_view create) {
    return fmt::format("{} _migration_ledger {}", create, kLedgerColumns);
}

constexpr std::string_view kInsertLedgerRow =
    "INSERT INTO _migration_ledger (version, description, success, checksum, execution_time) "
    "VALUES ($1, $2, TRUE, $3, $4)";

// The adoption lock: the eight ASCII bytes "mirel_mg" read as one big-endian integer.
constexpr std::int64_t kAdoptLockKey = [] {
    constexpr std::string_view text = "mirel_mg";
    std::uint64_t key = 0;
    for (char c : text) key = (key << 8) | static_cast<unsigned char>(c);
    return static_cast<std::int64_t>(key);
}();

// Every server on one database must take the same session lock, so the key is a fixed hash
// (64-bit FNV-1a) of the database's name.
std::int64_t runner_lock_key(std::string_view database) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : database) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return static_cast<std::int64_t>(h);
}

std::vector<std::uint8_t> checksum_bytes(const Migration& m) {
    return {m.checksum.begin(), m.checksum.end()};
}

Error runner_error(Error e) { return std::move(e).add_context("while executing migrations"); }

// Applies one migration: its SQL and its ledger row commit together, so a failure leaves neither.
Result<void> apply_one(Conn& c, const Migration& m) {
    auto started = std::chrono::steady_clock::now();
    bool sql_failed = false;
    auto applied = c.transaction([&](Tx& tx) -> Result<void> {
        if (auto r = tx.exec_script(m.sql); !r) {
            sql_failed = true;
            return std::unexpected(std::move(r).error());
        }
        auto row = tx.exec(kInsertLedgerRow, m.version, m.description, checksum_bytes(m), std::int64_t{-1});
        if (!row) return std::unexpected(std::move(row).error());
        return {};
    });
    if (!applied) {
        auto e = std::move(applied).error();
        if (sql_failed) return fail(std::move(e).add_context(fmt::format("while executing migration {}", m.version)));
        return fail(runner_error(std::move(e)));
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    auto timed = c.exec("UPDATE _migration_ledger SET execution_time = $1 WHERE version = $2",
                        static_cast<std::int64_t>(elapsed.count()), m.version);
    if (!timed) return fail(runner_error(std::move(timed).error()));
    return {};
}

// Checks the ledger against the embedded list and applies what it lacks, in version order.
Result<void> apply_pending(Conn& c) {
    if (auto r = c.exec_script(create_ledger("CREATE TABLE IF NOT EXISTS")); !r) {
        return fail(runner_error(std::move(r).error()));
    }

    auto partial = c.query_opt("SELECT version FROM _migration_ledger WHERE success = false ORDER BY version LIMIT 1");
    if (!partial) return fail(runner_error(std::move(partial).error()));
    if (*partial) {
        auto version = (*partial)->get<std::int64_t>(0);
        return fail(fmt::format("migration {} is partially applied; fix and remove row from `{}` table", version,
                                kLedgerTable));
    }

    auto rows = c.query("SELECT version, checksum FROM _migration_ledger ORDER BY version");
    if (!rows) return fail(runner_error(std::move(rows).error()));
    std::map<std::int64_t, std::vector<std::uint8_t>> applied;
    for (auto row : *rows) {
        applied.emplace(row.get<std::int64_t>("version"), row.get<std::vector<std::uint8_t>>("checksum"));
    }

    auto all = embedded();
    for (const auto& [version, checksum] : applied) {
        bool known = std::any_of(all.begin(), all.end(), [&](const Migration& m) { return m.version == version; });
        if (!known) {
            return fail(fmt::format(
                "migration {} was previously applied but is missing in the resolved migrations", version));
        }
    }

    for (const auto& m : all) {
        if (auto found = applied.find(m.version); found != applied.end()) {
            if (!std::equal(found->second.begin(), found->second.end(), m.checksum.begin(), m.checksum.end())) {
                return fail(fmt::format("migration {} was previously applied but has been modified", m.version));
            }
            continue;
        }
        if (auto r = apply_one(c, m); !r) return r;
    }
    return {};
}

// The runner holds a session lock on one connection for the whole step, so that servers starting
// together on one database apply each migration once.
Result<void> apply_locked(Conn& c) {
    auto database = c.query_scalar<std::string>("SELECT current_database()");
    if (!database) return fail(runner_error(std::move(database).error()));
    auto key = runner_lock_key(*database);
    if (auto r = c.advisory_lock(key); !r) return fail(runner_error(std::move(r).error()));

    auto result = apply_pending(c);
    // Released on failure as well: the connection goes back to the pool, and must not keep
    // other servers waiting for as long as it lives.
    auto unlocked = c.advisory_unlock(key);
    if (!result) return result;
    if (!unlocked) return fail(runner_error(std::move(unlocked).error()));
    return {};
}

}  // namespace

bool enabled() {
    auto value = core::env::get("AUTO_MIGRATE");
    if (!value) return true;
    auto v = core::text::trim(*value);
    return !(v == "0" || v == "no" || v == "false");
}

std::string file_name(std::int64_t version, std::string_view description) {
    std::string name = fmt::format("{}_{}.sql", version, description);
    auto words = name.begin() + static_cast<std::ptrdiff_t>(name.find('_') + 1);
    std::replace(words, name.end(), ' ', '_');
    return name;
}

Result<bool> table_exists(Session& session, std::string_view table) {
    return session.query_scalar<bool>("SELECT to_regclass($1) IS NOT NULL", table);
}

boost::asio::awaitable<Result<void>> adopt_legacy_ledger(Pool pool) {
    auto adopt = [](Tx& tx) -> Result<std::optional<std::int64_t>> {
        using Adopted = std::optional<std::int64_t>;
        if (auto r = tx.advisory_xact_lock(kAdoptLockKey); !r) return std::unexpected(std::move(r).error());
        auto ledger = table_exists(tx, kLedgerTable);
        if (!ledger) return std::unexpected(std::move(ledger).error());
        if (*ledger) return Adopted{};
        auto legacy = table_exists(tx, kLegacyTable);
        if (!legacy) return std::unexpected(std::move(legacy).error());
        if (!*legacy) return Adopted{};

        auto rows = tx.query("SELECT version FROM schema_migrations");
        if (!rows) return std::unexpected(std::move(rows).error());
        if (rows->empty()) return Adopted{};
        std::unordered_set<std::string> names;
        for (auto row : *rows) {
            if (auto name = row.get<std::optional<std::string>>(0)) names.insert(std::move(*name));
        }

        if (auto r = tx.exec_script(create_ledger("CREATE TABLE")); !r) return std::unexpected(std::move(r).error());
        std::int64_t count = 0;
        for (const auto& m : embedded()) {
            if (!names.contains(file_name(m.version, m.description))) continue;
            auto r = tx.exec(kInsertLedgerRow, m.version, m.description, checksum_bytes(m), std::int64_t{0});
            if (!r) return std::unexpected(std::move(r).error());
            ++count;
        }
        return Adopted(count);
    };
    auto adopted = co_await pool.transact(std::move(adopt));
    if (!adopted) co_return std::unexpected(std::move(adopted).error());
    if (*adopted) {
        core::log::info(kLogTarget, "adopted migrations already recorded in schema_migrations",
                        {{"adopted", **adopted}});
    }
    co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> mirror_legacy_ledger(Pool pool) {
    auto mirror = [](Conn& c) -> Result<void> {
        auto legacy = table_exists(c, kLegacyTable);
        if (!legacy) return std::unexpected(std::move(legacy).error());
        if (!*legacy) return {};
        std::vector<std::string> names;
        for (const auto& m : embedded()) names.push_back(file_name(m.version, m.description));
        auto r = c.exec("INSERT INTO schema_migrations (version) SELECT unnest($1::text[]) ON CONFLICT DO NOTHING",
                        names);
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    };
    co_return co_await pool.with(std::move(mirror));
}

boost::asio::awaitable<Result<void>> run(Pool pool) {
    if (auto r = co_await adopt_legacy_ledger(pool); !r) {
        co_return std::unexpected(std::move(r).error().add_context(std::string(kAdoptFailed)));
    }
    auto apply = [](Conn& c) -> Result<void> { return apply_locked(c); };
    if (auto r = co_await pool.with(std::move(apply)); !r) {
        co_return std::unexpected(std::move(r).error().add_context(std::string(kRunFailed)));
    }
    if (auto r = co_await mirror_legacy_ledger(pool); !r) {
        co_return std::unexpected(std::move(r).error().add_context(std::string(kMirrorFailed)));
    }
    core::log::info(kLogTarget, "database migrations up to date", {{"count", embedded().size()}});
    co_return Result<void>{};
}

}  // namespace nubo::startup::migrate
