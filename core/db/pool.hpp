#pragma once
// The connection pool. Async code borrows a connection with transact or with: waiting for a
// free connection does not hold a thread, and the statements run on the blocking pool. Every call
// has a deadline when the options give one, which holds even when the server never answers.
#include "core/db/session.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

namespace nubo::core::db {

struct PoolOptions {
    std::uint32_t max_connections = 10;
    // How long transact and with wait for a connection before they fail.
    std::chrono::milliseconds acquire_timeout{30'000};
    // Handed to libpq unless the URL sets its own connect_timeout.
    std::chrono::seconds connect_timeout{10};
    // Set on every connection (zero: the server's own setting): the server cancels a statement
    // that runs longer.
    std::chrono::milliseconds statement_timeout{0};
    // The most that one transact or with takes on our side, the wait for a connection included
    // (zero: no limit). Past it the call fails and its connection is cut and closed, so that a
    // server or network that stops answering cannot hold the call.
    std::chrono::milliseconds call_timeout{0};
};

// A moment's counts, for the db_pool_connections gauge.
struct PoolStats {
    std::uint32_t size = 0;     // open connections, idle or lent
    std::uint32_t idle = 0;
    std::uint32_t in_use = 0;   // size - idle
    std::uint32_t opening = 0;  // being opened now
    std::uint32_t waiting = 0;  // borrowers waiting for a connection
    std::uint32_t max = 0;
};

// DATABASE_MAX_CONNECTIONS: trimmed, a decimal whole number from 1 to 4294967295; unset,
// empty, 0 or anything else gives 10.
std::uint32_t read_max_connections();
std::uint32_t parse_max_connections(std::optional<std::string_view> value);

namespace detail {
class PoolCore;

// A connection lent by the pool; it goes back when the lease ends.
class Lease {
public:
    Lease(std::shared_ptr<PoolCore> pool, std::unique_ptr<Conn> conn);
    Lease(Lease&&) noexcept;
    Lease& operator=(Lease&&) noexcept;
    ~Lease();

    Conn& conn() { return *conn_; }
    // Rolls back a transaction left open and resets settings if asked (this does I/O: call it
    // on the blocking pool).
    void tidy();
    // tidy(), then returns the connection. A connection that cannot be made clean is closed
    // instead.
    void give_back();
    // Returns the connection as it is: closed unless it is clean.
    void give_back_untidied();
    // Closes the connection instead of returning it.
    void discard();

private:
    std::shared_ptr<PoolCore> pool_;
    std::unique_ptr<Conn> conn_;
};

// A call's work on its lent connection, without the cost of a std::function.
class ConnJob {
public:
    template <class F>
    explicit ConnJob(F& f) : ctx_(&f), call_([](void* ctx, Conn& c) { (*static_cast<F*>(ctx))(c); }) {}
    void operator()(Conn& c) const { call_(ctx_, c); }

private:
    void* ctx_;
    void (*call_)(void*, Conn&);
};
}  // namespace detail

// A shared handle: copies use the same pool.
class Pool {
public:
    // Opens the pool and its first connection before returning (blocks): a malformed URL or an
    // unreachable database is an Error.
    static Result<Pool> connect(std::string_view url, std::uint32_t max_connections);
    static Result<Pool> connect(std::string_view url, PoolOptions options);

    // Runs fn(Tx&) -> Result<T> in one transaction on the blocking pool: commits when it returns
    // a value, rolls back when it returns an error or throws (see Conn::transaction).
    template <class F>
    Task<std::invoke_result_t<F&, Tx&>> transact(F fn) const {
        using R = std::invoke_result_t<F&, Tx&>;
        static_assert(detail::is_result<R>::value, "the function must return a nubo::Result");
        auto deadline = call_deadline();
        auto lease = co_await acquire(acquire_deadline(deadline));
        if (!lease) co_return R(std::unexpect, std::move(lease).error());
        std::optional<R> r;
        auto body = [&](Conn& c) { r.emplace(c.transaction(fn)); };
        auto ran = co_await run(*lease, deadline, detail::ConnJob(body));
        if (!ran) co_return R(std::unexpect, std::move(ran).error());
        co_return std::move(*r);
    }

    // Runs fn(Conn&) -> Result<T> on a borrowed connection, outside a transaction, on the
    // blocking pool. A DecodeError or other std::exception becomes the returned Error.
    template <class F>
    Task<std::invoke_result_t<F&, Conn&>> with(F fn) const {
        using R = std::invoke_result_t<F&, Conn&>;
        static_assert(detail::is_result<R>::value, "the function must return a nubo::Result");
        auto deadline = call_deadline();
        auto lease = co_await acquire(acquire_deadline(deadline));
        if (!lease) co_return R(std::unexpect, std::move(lease).error());
        std::optional<R> r;
        auto body = [&](Conn& c) {
            try {
                r.emplace(fn(c));
            } catch (const DecodeError& e) {
                r.emplace(std::unexpect, e.error());
            } catch (const std::exception& e) {
                r.emplace(std::unexpect, unexpected_failure(e));
            }
        };
        auto ran = co_await run(*lease, deadline, detail::ConnJob(body));
        if (!ran) co_return R(std::unexpect, std::move(ran).error());
        co_return std::move(*r);
    }

    // The same pool for work that may take long (migrations, index builds): its calls have no
    // deadline and run without the statement timeout.
    Pool unbounded() const {
        Pool p(*this);
        p.bounded_ = false;
        return p;
    }

    // A connection of its own with the pool's settings, never lent by the pool: for a
    // session-level lock that lasts as long as the connection. Blocks (call it on the blocking
    // pool); an unreachable database is an Error.
    Result<Conn> open_own() const;

    // "SELECT 1" under a limit that covers both the wait for a connection and the query. The
    // answer comes at the limit at the latest, even when the server or the network hangs: a
    // query still running then is cancelled and its connection closed.
    Task<Result<void>> probe(std::chrono::milliseconds limit) const;

    PoolStats stats() const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    explicit Pool(std::shared_ptr<detail::PoolCore> core) : core_(std::move(core)) {}
    Task<Result<detail::Lease>> acquire(TimePoint deadline) const;
    TimePoint call_deadline() const;
    TimePoint acquire_deadline(TimePoint call) const;
    // Runs the job on the blocking pool and gives the connection back; fails when the deadline
    // passed first (the connection is then cut).
    Task<Result<void>> run(detail::Lease& lease, TimePoint deadline, detail::ConnJob job) const;
    static Error unexpected_failure(const std::exception& e);

    std::shared_ptr<detail::PoolCore> core_;
    bool bounded_ = true;
};

}  // namespace nubo::core::db
