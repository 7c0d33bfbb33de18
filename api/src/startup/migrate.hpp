#pragma once
// The database schema: an ordered list of SQL migrations compiled into the server, and the
// start-up step that brings a database up to the newest one, keeping a ledger of what it applied
// (and the older ledger `schema_migrations`, where a database still has it, in step).
#include "core/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Pool;
class Session;
}  // namespace nubo::core::db

namespace nubo::startup::migrate {

inline constexpr std::string_view kLogTarget = "nubo_api::migrate";
inline constexpr std::string_view kLedgerTable = "_migration_ledger";
inline constexpr std::string_view kLegacyTable = "schema_migrations";

// Context texts of run()'s errors, one per step.
inline constexpr std::string_view kAdoptFailed = "could not adopt schema_migrations";
inline constexpr std::string_view kRunFailed = "migrations failed";
inline constexpr std::string_view kMirrorFailed = "could not update schema_migrations";

// One migration as compiled in: every one is a forward migration run in its own transaction.
struct Migration {
    std::int64_t version;
    std::string_view description;  // words separated by single blanks
    std::string_view sql;          // one or more statements, run as one text
    std::array<std::uint8_t, 48> checksum;  // SHA-384 of the bytes of sql
};

// Every embedded migration, in ascending version order (generated at build time).
std::span<const Migration> embedded();

// AUTO_MIGRATE: off only when its trimmed value is exactly "0", "no" or "false"; unset or not
// valid UTF-8 leaves migrations on.
bool enabled();

// "<version>_<description with blanks as underscores>.sql", as the older ledger records it.
std::string file_name(std::int64_t version, std::string_view description);

// True when a table of that name is visible through the session's search path.
Result<bool> table_exists(core::db::Session& session, std::string_view table);

// Copies the applied migrations recorded in schema_migrations into a new ledger, when there is
// no ledger yet. Serialised between servers by a transaction lock.
boost::asio::awaitable<Result<void>> adopt_legacy_ledger(core::db::Pool pool);

// Writes the file names of all embedded migrations into schema_migrations, when it exists.
boost::asio::awaitable<Result<void>> mirror_legacy_ledger(core::db::Pool pool);

// The whole step: adopt, apply what the ledger lacks, mirror, then log that the schema is up to
// date. The error carries kAdoptFailed, kRunFailed or kMirrorFailed as its outer context.
boost::asio::awaitable<Result<void>> run(core::db::Pool pool);

}  // namespace nubo::startup::migrate
