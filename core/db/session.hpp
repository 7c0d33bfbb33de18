#pragma once
// One PostgreSQL connection (Conn), the statements that run on it (Session) and a transaction
// on it (Tx). These calls block: async code reaches them through Pool::transact and Pool::with,
// which run them on the blocking pool.
#include "core/db/params.hpp"
#include "core/db/row.hpp"
#include "core/error.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

struct pg_conn;

namespace nubo::core::db {

class Conn;
class Tx;

namespace detail {
struct ConnState;

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<std::expected<T, Error>> : std::true_type {};
}  // namespace detail

// SQLSTATE of the errors that callers tell apart.
inline constexpr std::string_view kUniqueViolation = "23505";
inline constexpr std::string_view kForeignKeyViolation = "23503";
inline constexpr std::string_view kQueryCanceled = "57014";

// Statements on one connection: the common part of Conn and Tx. Errors from the server keep
// its SQLSTATE and message (Error::sql); a lost connection is an Error without SQLSTATE.
class Session {
public:
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs one statement; returns the number of rows it inserted, updated or deleted.
    template <Encodable... A>
    Result<std::uint64_t> exec(std::string_view sql, const A&... args) {
        return exec(sql, make_params(args...));
    }
    Result<std::uint64_t> exec(std::string_view sql, const Params& params);

    template <Encodable... A>
    Result<Rows> query(std::string_view sql, const A&... args) {
        return query(sql, make_params(args...));
    }
    Result<Rows> query(std::string_view sql, const Params& params);

    // The first row; an error when there is none.
    template <Encodable... A>
    Result<Row> query_one(std::string_view sql, const A&... args) {
        return query_one(sql, make_params(args...));
    }
    Result<Row> query_one(std::string_view sql, const Params& params);

    // The first row, or nullopt when there is none.
    template <Encodable... A>
    Result<std::optional<Row>> query_opt(std::string_view sql, const A&... args) {
        return query_opt(sql, make_params(args...));
    }
    Result<std::optional<Row>> query_opt(std::string_view sql, const Params& params);

    // The first column of the first row, read as T; an error when there is no row.
    template <class T, Encodable... A>
    Result<T> query_scalar(std::string_view sql, const A&... args) {
        auto row = query_one(sql, make_params(args...));
        if (!row) return std::unexpected(std::move(row).error());
        return row->template try_get<T>(0);
    }

    // Runs a text of several statements with the simple protocol (migrations). It takes no
    // parameters: only texts written into the program go here.
    Result<void> exec_script(std::string_view sql);

    // Transaction-scoped advisory locks, released at commit or rollback. The text form locks on
    // hashtext(name).
    Result<void> advisory_xact_lock(std::int64_t key);
    Result<void> advisory_xact_lock(std::string_view name);
    // Session-scoped advisory locks, held until unlocked or the connection closes.
    Result<void> advisory_lock(std::int64_t key);
    Result<bool> advisory_unlock(std::int64_t key);

    // The next time this connection goes back to the pool, its session settings are reset
    // ("RESET ALL"; on failure it is closed instead). Call it before changing a setting such as
    // statement_timeout, so that no other user of the pool inherits the change.
    void restore_settings_on_release();

    // True when the connection to the server is lost.
    bool broken() const;

protected:
    explicit Session(detail::ConnState* state) : s_(state) {}
    Session(Session&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }
    ~Session() = default;

    detail::ConnState* s_;
};

// A transaction, open from its creation until Conn::transaction (or Pool::transact) commits
// or rolls it back. Store functions take a Tx& and call each other inside one transaction.
class Tx : public Session {
public:
    Conn& conn() { return conn_; }

private:
    friend class Conn;
    Tx(Conn& conn, detail::ConnState* state) : Session(state), conn_(conn) {}
    Conn& conn_;
};

// One connection, owned. Opened directly (Listener, tools) or lent by the Pool.
class Conn : public Session {
public:
    // Opens a connection from a libpq URL ("postgres://...") or keyword text ("host=... dbname=...").
    // A malformed text or an unreachable server is an Error. Blocks for at most about
    // `connect_timeout` per address tried.
    static Result<Conn> open(std::string_view conninfo,
                             std::chrono::seconds connect_timeout = std::chrono::seconds(10));

    Conn(Conn&& other) noexcept;
    Conn& operator=(Conn&& other) noexcept;
    ~Conn();

    // Runs fn(Tx&) in a transaction: commits when it returns a value, rolls back when it returns
    // an error or throws. A DecodeError or other std::exception becomes the returned Error;
    // anything else is rethrown after the rollback.
    template <class F>
    std::invoke_result_t<F&, Tx&> transaction(F&& fn) {
        using R = std::invoke_result_t<F&, Tx&>;
        static_assert(detail::is_result<R>::value, "the function must return a nubo::Result");
        if (auto b = begin(); !b) return std::unexpected(std::move(b).error());
        Tx tx(*this, s_);
        try {
            R r = fn(tx);
            if (!r) {
                rollback();
                return r;
            }
            if (auto c = commit(); !c) return std::unexpected(std::move(c).error());
            return r;
        } catch (const DecodeError& e) {
            rollback();
            return std::unexpected(e.error());
        } catch (const std::exception& e) {
            rollback();
            return std::unexpected(failure_in_transaction(e));
        } catch (...) {
            rollback();
            throw;
        }
    }

    // True when no transaction is open (or failed) on the connection.
    bool idle() const;
    // Reads whatever the server sent while the connection sat unused, without a round trip:
    // false when it closed the connection meanwhile (restart, pg_terminate_backend).
    bool check_alive();
    // Whether restore_settings_on_release() was called and not yet honoured.
    bool needs_restore() const;
    // Resets the session settings now (to the connection's own statement timeout, when it has
    // one) and clears the flag.
    Result<void> restore_settings();

    // Sets statement_timeout for the life of the connection: the server cancels a statement that
    // runs longer (SQLSTATE 57014). It survives restore_settings. Zero leaves the server's own.
    Result<void> set_statement_timeout(std::chrono::milliseconds limit);
    std::chrono::milliseconds statement_timeout() const;

    // The libpq connection, for the listener and for cancellation.
    pg_conn* native_handle() const;

private:
    explicit Conn(std::unique_ptr<detail::ConnState> state);
    Result<void> begin();
    Result<void> commit();
    void rollback();
    static Error failure_in_transaction(const std::exception& e);

    std::unique_ptr<detail::ConnState> owned_;
};

}  // namespace nubo::core::db
