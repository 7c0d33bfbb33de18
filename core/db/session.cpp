#include "core/db/session.hpp"

#include "core/log/log.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace nubo::core::db {

static_assert(std::is_same_v<Oid, std::uint32_t>);

namespace detail {

// The statements a connection has seen, by text and parameter types. Planning a statement often
// costs more than running it, so one that comes a second time is prepared on the connection and
// from then on only executed. Statements seen once (migrations, built-up lists) stay unprepared.
// The least recently used entries leave when there are too many; a prepared one is deallocated
// the next time the connection is between transactions.
class StatementCache {
public:
    static constexpr std::size_t kMostEntries = 512;

    struct Entry {
        std::string name;  // empty until prepared
        bool seen_once = true;
    };

    // The entry of this statement, most recently used now; a new one when it was not known.
    Entry& use(const std::string& key) {
        if (auto at = entries_.find(key); at != entries_.end()) {
            order_.splice(order_.begin(), order_, at->second.second);
            return at->second.first;
        }
        order_.push_front(key);
        auto& slot = entries_[key];
        slot.second = order_.begin();
        evict();
        return slot.first;
    }

    std::string next_name() { return "nubo_" + std::to_string(++counter_); }

    // Forgets a statement, deallocating it later when it was prepared.
    void forget(const std::string& key) {
        auto at = entries_.find(key);
        if (at == entries_.end()) return;
        if (!at->second.first.name.empty()) doomed_.push_back(std::move(at->second.first.name));
        order_.erase(at->second.second);
        entries_.erase(at);
    }

    // Deallocates what was evicted, only between transactions: a failure there touches no
    // caller's transaction.
    void sweep(PGconn* pg) {
        if (doomed_.empty() || PQtransactionStatus(pg) != PQTRANS_IDLE) return;
        std::string sql;
        for (const auto& name : doomed_) sql += "DEALLOCATE " + name + ";";
        doomed_.clear();
        if (PGresult* r = PQexec(pg, sql.c_str())) PQclear(r);
    }

private:
    void evict() {
        while (entries_.size() > kMostEntries) forget(order_.back());
    }

    std::list<std::string> order_;  // most recently used first
    std::unordered_map<std::string, std::pair<Entry, std::list<std::string>::iterator>> entries_;
    std::vector<std::string> doomed_;
    std::uint64_t counter_ = 0;
};

struct ConnState {
    PGconn* pg = nullptr;
    bool restore = false;  // reset the session settings before the pool lends it again
    std::chrono::milliseconds statement_timeout{0};  // the connection's own, kept across resets
    StatementCache statements;

    ~ConnState() {
        if (pg) PQfinish(pg);
    }
};
}  // namespace detail

namespace {

constexpr const char* kTarget = "nubo::db";

// libpq's messages end in a newline and may span lines; one line reads better in logs.
std::string one_line(const char* text) {
    std::string out;
    bool space = false;
    for (const char* p = text ? text : ""; *p; ++p) {
        char c = *p;
        if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

void log_notice(void*, const char* message) {
    log::debug(kTarget, "Database notice", {{"notice", one_line(message)}});
}

Error connection_error(PGconn* pg) {
    std::string msg = one_line(PQerrorMessage(pg));
    if (msg.empty()) msg = "the connection to the database was lost";
    return Error(std::move(msg));
}

struct ResultDeleter {
    void operator()(const pg_result* r) const { PQclear(const_cast<pg_result*>(r)); }
};

// Turns a libpq result into rows or the server's error.
Result<std::shared_ptr<const pg_result>> checked(PGconn* pg, PGresult* r) {
    if (r == nullptr) return std::unexpected(connection_error(pg));
    std::shared_ptr<const pg_result> owned(r, ResultDeleter{});
    switch (PQresultStatus(r)) {
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK:
        case PGRES_EMPTY_QUERY:
            return owned;
        case PGRES_FATAL_ERROR:
        case PGRES_NONFATAL_ERROR: {
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            const char* constraint = PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME);
            std::string message = primary ? std::string(primary) : one_line(PQresultErrorMessage(r));
            if (message.empty()) message = connection_error(pg).message();
            if (state == nullptr) return std::unexpected(Error(std::move(message)));
            return std::unexpected(Error::sql(std::move(message), state, constraint ? constraint : ""));
        }
        default:
            return fail(fmt::format("unsupported kind of database result: {}", PQresStatus(PQresultStatus(r))));
    }
}

}  // namespace

// ---- Session ---------------------------------------------------------------------------------

namespace {

// The server's word for a prepared statement whose result columns changed under it (a table it
// reads was altered): preparing it again gives the new columns.
bool stale_plan(const Error& e) { return e.sqlstate() == "0A000"; }

Result<std::shared_ptr<const pg_result>> run(detail::ConnState* s, std::string_view sql, const Params& params) {
    if (params.problem()) return fail(*params.problem());
    auto n = params.size();
    std::vector<const char*> values(n);
    std::vector<int> lengths(n);
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = params.nulls()[i] ? nullptr : params.values()[i].c_str();
        lengths[i] = static_cast<int>(params.values()[i].size());
    }
    const int count = static_cast<int>(n);
    const auto& types = params.types();

    // The key: the text, then the parameter types' bytes (one text may be sent with other types).
    std::string key(sql);
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(types.data()), types.size() * sizeof(types[0]));

    s->statements.sweep(s->pg);
    auto& entry = s->statements.use(key);
    if (entry.seen_once && entry.name.empty()) {
        entry.seen_once = false;
        PGresult* r = PQexecParams(s->pg, key.c_str(), count, types.data(), values.data(), lengths.data(),
                                   params.formats().data(), 0);
        return checked(s->pg, r);
    }
    if (entry.name.empty()) {
        std::string name = s->statements.next_name();
        auto prepared = checked(s->pg, PQprepare(s->pg, name.c_str(), key.c_str(), count, types.data()));
        if (!prepared) {
            s->statements.forget(key);
            return prepared;
        }
        entry.name = std::move(name);
    }
    const bool in_transaction = PQtransactionStatus(s->pg) != PQTRANS_IDLE;
    auto result = checked(s->pg, PQexecPrepared(s->pg, entry.name.c_str(), count, values.data(), lengths.data(),
                                                params.formats().data(), 0));
    if (!result && stale_plan(result.error())) {
        // Outside a transaction nothing was lost: prepare it afresh and run it again. Inside one
        // the transaction has failed; the next use prepares it afresh.
        s->statements.forget(key);
        if (!in_transaction) return run(s, sql, params);
    }
    return result;
}

}  // namespace

Result<std::uint64_t> Session::exec(std::string_view sql, const Params& params) {
    auto r = run(s_, sql, params);
    if (!r) return std::unexpected(std::move(r).error());
    return Rows(std::move(*r)).affected();
}

Result<Rows> Session::query(std::string_view sql, const Params& params) {
    auto r = run(s_, sql, params);
    if (!r) return std::unexpected(std::move(r).error());
    return Rows(std::move(*r));
}

Result<Row> Session::query_one(std::string_view sql, const Params& params) {
    auto rows = query(sql, params);
    if (!rows) return std::unexpected(std::move(rows).error());
    if (rows->empty()) return fail("the query returned no rows");
    return (*rows)[0];
}

Result<std::optional<Row>> Session::query_opt(std::string_view sql, const Params& params) {
    auto rows = query(sql, params);
    if (!rows) return std::unexpected(std::move(rows).error());
    if (rows->empty()) return std::optional<Row>();
    return std::optional<Row>((*rows)[0]);
}

Result<void> Session::exec_script(std::string_view sql) {
    std::string text(sql);
    auto r = checked(s_->pg, PQexec(s_->pg, text.c_str()));
    if (!r) return std::unexpected(std::move(r).error());
    return {};
}

Result<void> Session::advisory_xact_lock(std::int64_t key) {
    auto r = exec("SELECT pg_advisory_xact_lock($1)", key);
    if (!r) return std::unexpected(std::move(r).error());
    return {};
}

Result<void> Session::advisory_xact_lock(std::string_view name) {
    auto r = exec("SELECT pg_advisory_xact_lock(hashtext($1))", name);
    if (!r) return std::unexpected(std::move(r).error());
    return {};
}

Result<void> Session::advisory_lock(std::int64_t key) {
    auto r = exec("SELECT pg_advisory_lock($1)", key);
    if (!r) return std::unexpected(std::move(r).error());
    return {};
}

Result<bool> Session::advisory_unlock(std::int64_t key) {
    return query_scalar<bool>("SELECT pg_advisory_unlock($1)", key);
}

void Session::restore_settings_on_release() { s_->restore = true; }

bool Session::broken() const { return PQstatus(s_->pg) != CONNECTION_OK; }

// ---- Conn ------------------------------------------------------------------------------------

Conn::Conn(std::unique_ptr<detail::ConnState> state) : Session(state.get()), owned_(std::move(state)) {}

Conn::Conn(Conn&& other) noexcept : Session(std::move(other)), owned_(std::move(other.owned_)) {}

Conn& Conn::operator=(Conn&& other) noexcept {
    if (this != &other) {
        owned_ = std::move(other.owned_);
        s_ = other.s_;
        other.s_ = nullptr;
    }
    return *this;
}

Conn::~Conn() = default;

Result<Conn> Conn::open(std::string_view conninfo, std::chrono::seconds connect_timeout) {
    // Our defaults come first: whatever the URL itself sets wins over them.
    std::string timeout = std::to_string(std::max<long long>(2, connect_timeout.count()));
    std::string info(conninfo);
    const char* keys[] = {"connect_timeout", "client_encoding", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), "UTF8", info.c_str(), nullptr};
    auto state = std::make_unique<detail::ConnState>();
    state->pg = PQconnectdbParams(keys, values, 1);
    if (state->pg == nullptr) return fail("out of memory while connecting to the database");
    if (PQstatus(state->pg) != CONNECTION_OK) return std::unexpected(connection_error(state->pg));
    PQsetNoticeProcessor(state->pg, log_notice, nullptr);
    return Conn(std::move(state));
}

bool Conn::idle() const { return PQtransactionStatus(s_->pg) == PQTRANS_IDLE; }

bool Conn::check_alive() {
    if (PQstatus(s_->pg) != CONNECTION_OK) return false;
    int fd = PQsocket(s_->pg);
    if (fd < 0) return false;
    // A server that ends a session sends its reason first and then closes: read until nothing
    // is left, so that the close itself is seen.
    for (int round = 0; round < 8; ++round) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, 0);
        if (n == 0) break;
        if (n < 0) return false;
        if (!PQconsumeInput(s_->pg) || PQstatus(s_->pg) != CONNECTION_OK) return false;
    }
    PQisBusy(s_->pg);  // parses what arrived: notices get logged, notifications queued
    // Nobody listens on a pooled connection; drop what arrived.
    while (PGnotify* note = PQnotifies(s_->pg)) PQfreemem(note);
    return PQstatus(s_->pg) == CONNECTION_OK;
}

bool Conn::needs_restore() const { return s_->restore; }

namespace {
std::string set_timeout_sql(std::chrono::milliseconds limit) {
    return fmt::format("SET statement_timeout = {}", limit.count());
}
}  // namespace

Result<void> Conn::restore_settings() {
    std::string sql = "RESET ALL";
    if (s_->statement_timeout.count() > 0) sql += "; " + set_timeout_sql(s_->statement_timeout);
    if (auto r = exec_script(sql); !r) return r;
    s_->restore = false;
    return {};
}

Result<void> Conn::set_statement_timeout(std::chrono::milliseconds limit) {
    if (limit.count() <= 0) return {};
    if (auto r = exec_script(set_timeout_sql(limit)); !r) return r;
    s_->statement_timeout = limit;
    return {};
}

std::chrono::milliseconds Conn::statement_timeout() const { return s_->statement_timeout; }

pg_conn* Conn::native_handle() const { return s_ ? s_->pg : nullptr; }

Result<void> Conn::begin() {
    // A second BEGIN would only warn, and the inner COMMIT would then commit the outer work.
    if (!idle()) return fail("a transaction is already open on this connection");
    return exec_script("BEGIN");
}

Result<void> Conn::commit() {
    // COMMIT of a failed transaction "succeeds" by rolling back; that must not read as success.
    if (PQtransactionStatus(s_->pg) == PQTRANS_INERROR) {
        rollback();
        return fail("the transaction was rolled back because one of its statements failed");
    }
    auto r = checked(s_->pg, PQexec(s_->pg, "COMMIT"));
    if (!r) {
        rollback();
        return std::unexpected(std::move(r).error());
    }
    if (std::strcmp(PQcmdStatus(const_cast<pg_result*>(r->get())), "COMMIT") != 0) {
        return fail("the transaction was rolled back instead of committed");
    }
    return {};
}

void Conn::rollback() {
    if (PQstatus(s_->pg) != CONNECTION_OK) return;
    if (PQtransactionStatus(s_->pg) == PQTRANS_IDLE) return;
    // A failed rollback leaves the connection unusable; the pool then closes it.
    PQclear(PQexec(s_->pg, "ROLLBACK"));
}

Error Conn::failure_in_transaction(const std::exception& e) {
    return Error(fmt::format("the transaction was rolled back after an unexpected failure: {}", e.what()));
}

}  // namespace nubo::core::db
