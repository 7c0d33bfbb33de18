#include "core/db/pool.hpp"

#include "core/env.hpp"
#include "core/text.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace nubo::core::db {

using Clock = std::chrono::steady_clock;

// ---- DATABASE_MAX_CONNECTIONS ----------------------------------------------------------------

std::uint32_t parse_max_connections(std::optional<std::string_view> value) {
    constexpr std::uint32_t kDefault = 10;
    if (!value) return kDefault;
    auto s = text::trim(*value);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return kDefault;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || ptr != s.data() + s.size()) return kDefault;
    if (n < 1 || n > 4294967295ull) return kDefault;
    return static_cast<std::uint32_t>(n);
}

std::uint32_t read_max_connections() {
    auto v = env::get("DATABASE_MAX_CONNECTIONS");
    return parse_max_connections(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

namespace detail {

// A borrower waiting for a connection; guarded by the pool's mutex. Its timer lives in the
// borrower's coroutine and wakes it at the deadline, or early when a releaser serves it.
struct Waiter {
    enum class State { waiting, served, may_open, claimed };

    State state = State::waiting;
    std::unique_ptr<Conn> conn;             // when served
    asio::steady_timer* timer = nullptr;    // while the borrower waits on it

    void wake() {
        if (timer) timer->cancel();
    }
};

enum class Grant { conn, open, wait };

class PoolCore {
public:
    PoolCore(std::string conninfo, PoolOptions options) : conninfo_(std::move(conninfo)), options_(options) {}

    const std::string& conninfo() const { return conninfo_; }
    const PoolOptions& options() const { return options_; }

    // What a borrower gets right now: an idle connection, the right to open one, or a wait.
    Grant grant_locked(std::unique_ptr<Conn>& out) {
        while (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            if (conn->check_alive()) {
                out = std::move(conn);
                return Grant::conn;
            }
            --open_;  // the server closed it while it sat idle
        }
        if (open_ + opening_ < options_.max_connections) {
            ++opening_;
            return Grant::open;
        }
        return Grant::wait;
    }

    // Returns a connection: reused when clean, closed otherwise.
    void release(std::unique_ptr<Conn> conn) {
        if (conn->broken() || !conn->idle() || conn->needs_restore()) {
            drop(std::move(conn));
            return;
        }
        std::lock_guard lock(mutex_);
        if (!waiters_.empty()) {
            auto w = std::move(waiters_.front());
            waiters_.pop_front();
            w->conn = std::move(conn);
            w->state = Waiter::State::served;
            w->wake();
            return;
        }
        idle_.push_back(std::move(conn));
    }

    void drop(std::unique_ptr<Conn> conn) {
        conn.reset();
        std::lock_guard lock(mutex_);
        --open_;
        slot_freed_locked();
    }

    // An open attempt ended; the connection, when made, is now counted as open.
    void opened(bool made) {
        std::lock_guard lock(mutex_);
        --opening_;
        if (made) {
            ++open_;
        } else {
            slot_freed_locked();
        }
    }

    void enqueue_locked(std::shared_ptr<Waiter> w) { waiters_.push_back(std::move(w)); }

    void forget_locked(const Waiter* w) {
        auto it = std::find_if(waiters_.begin(), waiters_.end(), [w](const auto& x) { return x.get() == w; });
        if (it != waiters_.end()) waiters_.erase(it);
    }

    PoolStats stats() const {
        std::lock_guard lock(mutex_);
        PoolStats s;
        s.size = open_;
        s.idle = static_cast<std::uint32_t>(idle_.size());
        s.in_use = open_ > s.idle ? open_ - s.idle : 0;
        s.opening = opening_;
        s.waiting = static_cast<std::uint32_t>(waiters_.size());
        s.max = options_.max_connections;
        return s;
    }

    void seed(std::unique_ptr<Conn> conn) {
        std::lock_guard lock(mutex_);
        ++open_;
        idle_.push_back(std::move(conn));
    }

    mutable std::mutex mutex_;  // guards idle_, open_, opening_, waiters_ and every Waiter

private:
    // A slot became free: the first waiter may open a connection in it.
    void slot_freed_locked() {
        if (waiters_.empty() || open_ + opening_ >= options_.max_connections) return;
        auto w = std::move(waiters_.front());
        waiters_.pop_front();
        ++opening_;
        w->state = Waiter::State::may_open;
        w->wake();
    }

    const std::string conninfo_;  // may hold a password: never logged
    const PoolOptions options_;
    std::vector<std::unique_ptr<Conn>> idle_;  // most recently used last
    std::uint32_t open_ = 0;
    std::uint32_t opening_ = 0;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

// ---- Lease -----------------------------------------------------------------------------------

Lease::Lease(std::shared_ptr<PoolCore> pool, std::unique_ptr<Conn> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Lease::Lease(Lease&&) noexcept = default;

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        if (conn_) pool_->release(std::move(conn_));
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
    }
    return *this;
}

Lease::~Lease() {
    if (conn_) pool_->release(std::move(conn_));
}

void Lease::tidy() {
    if (!conn_ || conn_->broken()) return;
    if (!conn_->idle()) (void)conn_->exec_script("ROLLBACK");
    if (conn_->needs_restore()) (void)conn_->restore_settings();
}

void Lease::give_back() {
    tidy();
    give_back_untidied();
}

void Lease::give_back_untidied() {
    if (conn_) pool_->release(std::move(conn_));
}

void Lease::discard() {
    if (conn_) pool_->drop(std::move(conn_));
}

namespace {

// A blocking job raced against a deadline. The job always runs to its end on the blocking pool;
// the caller stops waiting at the deadline, and the job then cleans up after itself. The timer
// belongs to the caller's coroutine, so a late job never touches it.
class Race {
public:
    // Starts the job and waits: true when the job settled in time.
    static Task<bool> run(std::shared_ptr<Race> race, Clock::time_point deadline, std::move_only_function<void()> job) {
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        struct Detach {
            Race& race;
            ~Detach() {
                std::lock_guard lock(race.mutex_);
                race.timer_ = nullptr;
                if (!race.settled_) race.abandoned_ = true;
            }
        } detach{*race};
        {
            std::lock_guard lock(race->mutex_);
            race->timer_ = &timer;
        }
        boost::system::error_code ec;
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
            [&](auto handler) {
                timer.async_wait(std::move(handler));
                asio::post(blocking_pool(), std::move(job));
            },
            token);
        std::lock_guard lock(race->mutex_);
        race->timer_ = nullptr;
        if (race->settled_) co_return true;
        race->abandoned_ = true;
        co_return false;
    }

    // Called by the job once its result is stored: true when the caller takes it.
    bool settle() {
        std::lock_guard lock(mutex_);
        if (abandoned_) return false;
        settled_ = true;
        return true;
    }

    // Wakes the caller after settle().
    void wake() {
        std::lock_guard lock(mutex_);
        if (timer_) timer_->cancel();
    }

private:
    std::mutex mutex_;  // guards what follows
    bool settled_ = false;
    bool abandoned_ = false;
    asio::steady_timer* timer_ = nullptr;
};

// Cuts a lent connection whose call runs past its deadline: a shutdown(2) of its socket ends
// whatever libpq waits for at once, and the connection, broken, is closed when it goes back. The
// cut never reaches a connection that has gone back to the pool: the job ends its watch first.
class CallWatch {
public:
    explicit CallWatch(int fd) : fd_(fd) {}

    // On the blocking pool, before the job: false when the deadline passed while it was queued.
    bool begin() {
        std::lock_guard lock(mutex_);
        if (expired_) return false;
        running_ = true;
        return true;
    }
    // After the job: true when the deadline passed (and the connection was cut).
    bool end() {
        std::lock_guard lock(mutex_);
        running_ = false;
        return expired_;
    }
    void expire() {
        std::lock_guard lock(mutex_);
        expired_ = true;
        if (running_ && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }

private:
    std::mutex mutex_;  // guards what follows
    const int fd_;
    bool running_ = false;
    bool expired_ = false;
};

constexpr const char* kLate = "the database did not answer in time";

// A new connection with the pool's session settings; one that cannot take them is not used.
Result<std::unique_ptr<Conn>> open_conn(const PoolCore& core) {
    auto made = Conn::open(core.conninfo(), core.options().connect_timeout);
    if (!made) return std::unexpected(std::move(made).error());
    if (auto set = made->set_statement_timeout(core.options().statement_timeout); !set)
        return std::unexpected(std::move(set).error());
    return std::make_unique<Conn>(std::move(*made));
}

Task<Result<std::unique_ptr<Conn>>> open_within(std::shared_ptr<PoolCore> core, Clock::time_point deadline) {
    auto race = std::make_shared<Race>();
    auto out = std::make_shared<Result<std::unique_ptr<Conn>>>();
    // Named, not a temporary inside the co_await: g++ 12 destroys such a lambda twice.
    std::move_only_function<void()> job = [core, race, out] {
        *out = open_conn(*core);
        core->opened(out->has_value());
        if (race->settle()) {
            race->wake();
        } else if (*out) {
            // Nobody waits for it any more; another borrower will.
            core->release(std::move(**out));
        }
    };
    bool in_time = co_await Race::run(race, deadline, std::move(job));
    if (!in_time) co_return fail("timed out connecting to the database");
    co_return std::move(*out);
}

}  // namespace
}  // namespace detail

// ---- Pool ------------------------------------------------------------------------------------

Result<Pool> Pool::connect(std::string_view url, std::uint32_t max_connections) {
    PoolOptions options;
    options.max_connections = max_connections;
    return connect(url, options);
}

Result<Pool> Pool::connect(std::string_view url, PoolOptions options) {
    options.max_connections = std::max<std::uint32_t>(1, options.max_connections);
    auto core = std::make_shared<detail::PoolCore>(std::string(url), options);
    auto first = detail::open_conn(*core);
    if (!first) return std::unexpected(std::move(first).error());
    core->seed(std::move(*first));
    return Pool(std::move(core));
}

PoolStats Pool::stats() const { return core_->stats(); }

Result<Conn> Pool::open_own() const {
    auto conn = detail::open_conn(*core_);
    if (!conn) return std::unexpected(std::move(conn).error());
    return std::move(**conn);
}

Clock::time_point Pool::call_deadline() const {
    auto limit = core_->options().call_timeout;
    if (!bounded_ || limit.count() <= 0) return Clock::time_point::max();
    return Clock::now() + limit;
}

Clock::time_point Pool::acquire_deadline(Clock::time_point call) const {
    return std::min(call, Clock::now() + core_->options().acquire_timeout);
}

Task<Result<void>> Pool::run(detail::Lease& lease, Clock::time_point deadline, detail::ConnJob job) const {
    auto watch = std::make_shared<detail::CallWatch>(PQsocket(lease.conn().native_handle()));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    if (deadline != Clock::time_point::max()) {
        timer.expires_at(deadline);
        timer.async_wait([watch](boost::system::error_code ec) {
            if (!ec) watch->expire();
        });
    }
    const bool bounded = bounded_;
    auto late = co_await core::blocking([&]() -> Result<bool> {
        struct Ender {
            detail::CallWatch& watch;
            bool late = false;
            bool ended = false;
            bool end() {
                if (!ended) late = watch.end();
                ended = true;
                return late;
            }
            ~Ender() { end(); }
        };
        if (!watch->begin()) return true;
        Ender ender{*watch};
        Conn& conn = lease.conn();
        if (!bounded && conn.statement_timeout().count() > 0) {
            conn.restore_settings_on_release();
            if (auto lifted = conn.exec_script("SET statement_timeout = 0"); !lifted) {
                lease.tidy();
                ender.end();
                lease.give_back_untidied();
                return std::unexpected(std::move(lifted).error());
            }
        }
        job(conn);
        lease.tidy();
        bool cut = ender.end();
        lease.give_back_untidied();
        return cut;
    });
    timer.cancel();
    if (!late) co_return std::unexpected(std::move(late).error());
    if (*late) co_return fail(detail::kLate);
    co_return Result<void>{};
}

Error Pool::unexpected_failure(const std::exception& e) {
    return Error(fmt::format("unexpected failure while using a database connection: {}", e.what()));
}

Task<Result<detail::Lease>> Pool::acquire(Clock::time_point deadline) const {
    using detail::Grant;
    using detail::Waiter;
    auto core = core_;
    std::unique_ptr<Conn> conn;
    Grant grant;
    {
        std::lock_guard lock(core->mutex_);
        grant = core->grant_locked(conn);
    }
    if (grant == Grant::wait) {
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        auto w = std::make_shared<Waiter>();
        // Runs also when the coroutine is destroyed while it waits (its io_context going away):
        // whatever the pool handed over meanwhile goes back.
        struct Unhook {
            detail::PoolCore& core;
            Waiter& w;
            ~Unhook() {
                std::unique_ptr<Conn> orphan;
                bool slot = false;
                {
                    std::lock_guard lock(core.mutex_);
                    w.timer = nullptr;
                    if (w.state == Waiter::State::waiting) core.forget_locked(&w);
                    if (w.state == Waiter::State::served) orphan = std::move(w.conn);
                    slot = w.state == Waiter::State::may_open;
                    w.state = Waiter::State::claimed;
                }
                if (orphan) core.release(std::move(orphan));
                if (slot) core.opened(false);
            }
        } unhook{*core, *w};
        boost::system::error_code ec;
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
            [&](auto handler) {
                std::lock_guard lock(core->mutex_);
                w->timer = &timer;
                // Something may have come free since the first look.
                switch (core->grant_locked(w->conn)) {
                    case Grant::conn: w->state = Waiter::State::served; break;
                    case Grant::open: w->state = Waiter::State::may_open; break;
                    case Grant::wait:
                        core->enqueue_locked(w);
                        timer.async_wait(std::move(handler));
                        return;
                }
                timer.expires_after(Clock::duration::zero());
                timer.async_wait(std::move(handler));
            },
            token);
        bool gave_up = false;
        {
            std::lock_guard lock(core->mutex_);
            w->timer = nullptr;
            switch (w->state) {
                case Waiter::State::waiting:
                case Waiter::State::claimed:
                    core->forget_locked(w.get());
                    gave_up = true;
                    break;
                case Waiter::State::served:
                    grant = Grant::conn;
                    conn = std::move(w->conn);
                    break;
                case Waiter::State::may_open:
                    grant = Grant::open;
                    break;
            }
            w->state = Waiter::State::claimed;
        }
        if (gave_up) {
            co_return fail(ec == asio::error::operation_aborted ? "stopped waiting for a database connection"
                                                                 : "timed out waiting for a database connection");
        }
    }
    if (grant == Grant::open) {
        auto made = co_await detail::open_within(core, deadline);
        if (!made) co_return std::unexpected(std::move(made).error());
        conn = std::move(*made);
    }
    co_return detail::Lease(core, std::move(conn));
}

Task<Result<void>> Pool::probe(std::chrono::milliseconds limit) const {
    auto deadline = Clock::now() + limit;
    auto lease = co_await acquire(deadline);
    if (!lease) co_return std::unexpected(std::move(lease).error());

    struct Job {
        explicit Job(detail::Lease l)
            : lease(std::move(l)), watch(PQsocket(lease.conn().native_handle())) {}
        detail::Lease lease;
        detail::CallWatch watch;
        Result<void> out;
    };
    auto job = std::make_shared<Job>(std::move(*lease));
    auto race = std::make_shared<detail::Race>();
    // Named, not a temporary inside the co_await: g++ 12 destroys such a lambda twice.
    std::move_only_function<void()> query = [job, race] {
        if (!job->watch.begin()) {
            job->lease.give_back();
            return;
        }
        auto one = job->lease.conn().query_scalar<std::int32_t>("SELECT 1");
        job->watch.end();
        if (!one) {
            job->out = std::unexpected(std::move(one).error());
        } else if (*one != 1) {
            job->out = fail(fmt::format("the database answered {} to SELECT 1", *one));
        }
        if (race->settle()) {
            job->lease.give_back();
            race->wake();
        } else {
            job->lease.discard();
        }
    };
    bool in_time = co_await detail::Race::run(race, deadline, std::move(query));
    if (in_time) co_return job->out;
    // Too late: cut the connection, so that a query still waiting for a server that does not
    // answer ends now rather than holding its thread. The server ends its side with the
    // statement timeout or when it next hears from the socket.
    job->watch.expire();
    co_return fail(detail::kLate);
}

}  // namespace nubo::core::db
