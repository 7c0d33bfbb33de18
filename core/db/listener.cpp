#include "core/db/listener.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <libpq-fe.h>

#include <deque>
#include <optional>

namespace nubo::core::db {

namespace {

constexpr const char* kTarget = "nubo::db";

struct Opened {
    std::optional<Conn> conn;
    std::optional<Error> connect_error;
    std::optional<Error> listen_error;
};

std::string lost_message(PGconn* pg) {
    std::string msg = pg ? PQerrorMessage(pg) : "";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return msg.empty() ? "the listening connection was lost" : msg;
}

}  // namespace

struct Listener::Impl {
    std::string conninfo;  // may hold a password: never logged
    std::vector<std::string> channels;
    ListenerOptions options;

    std::optional<Conn> conn;
    std::deque<Notification> ready;
    bool retry = false;
    bool listened_before = false;

    // Blocking: connect, then LISTEN on every channel in one round trip.
    Opened open() {
        Opened o;
        auto c = Conn::open(conninfo, options.connect_timeout);
        if (!c) {
            o.connect_error = std::move(c).error();
            return o;
        }
        std::string sql;
        for (const auto& ch : channels) {
            char* quoted = PQescapeIdentifier(c->native_handle(), ch.data(), ch.size());
            if (quoted == nullptr) {
                o.listen_error = Error(lost_message(c->native_handle()));
                return o;
            }
            sql += "LISTEN ";
            sql += quoted;
            sql += ";";
            PQfreemem(quoted);
        }
        if (!sql.empty()) {
            if (auto r = c->exec_script(sql); !r) {
                o.listen_error = std::move(r).error();
                return o;
            }
        }
        o.conn.emplace(std::move(*c));
        return o;
    }

    void collect() {
        PGconn* pg = conn->native_handle();
        while (PGnotify* n = PQnotifies(pg)) {
            ready.push_back(Notification{n->relname ? n->relname : "", n->extra ? n->extra : ""});
            PQfreemem(n);
        }
    }
};

Listener::Listener(std::string conninfo, std::vector<std::string> channels, ListenerOptions options)
    : impl_(std::make_unique<Impl>()) {
    impl_->conninfo = std::move(conninfo);
    impl_->channels = std::move(channels);
    impl_->options = options;
}

Listener::~Listener() = default;
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;

Task<ListenerEvent> Listener::next() {
    auto& s = *impl_;
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        if (!s.ready.empty()) {
            Notification n = std::move(s.ready.front());
            s.ready.pop_front();
            co_return n;
        }
        if (!s.conn) {
            if (s.retry) {
                asio::steady_timer pause(ex, s.options.retry_delay);
                co_await pause.async_wait(asio::use_awaitable);
                s.retry = false;
            }
            Opened o = co_await core::blocking([&s] { return s.open(); });
            if (o.connect_error) {
                s.retry = true;
                log::debug(kTarget, "Listener could not connect", {{"error", o.connect_error->what()}});
                co_return ConnectFailed{std::move(*o.connect_error)};
            }
            if (o.listen_error) {
                s.retry = true;
                log::debug(kTarget, "Listener could not listen", {{"error", o.listen_error->what()}});
                co_return Dropped{std::move(*o.listen_error)};
            }
            s.conn.emplace(std::move(*o.conn));
            bool again = s.listened_before;
            s.listened_before = true;
            co_return Listening{again};
        }
        // Notifications may already sit in libpq's buffer (read along with an earlier reply).
        s.collect();
        if (!s.ready.empty()) continue;

        PGconn* pg = s.conn->native_handle();
        boost::system::error_code ec;
        {
            // Watches libpq's socket only for this wait, so the listener is tied to no io_context
            // between calls. libpq owns the descriptor: it is released, never closed, here.
            asio::posix::stream_descriptor socket(ex, PQsocket(pg));
            struct Release {
                asio::posix::stream_descriptor& socket;
                ~Release() { socket.release(); }
            } release{socket};
            co_await socket.async_wait(asio::posix::stream_descriptor::wait_read,
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
        if (ec || !PQconsumeInput(pg) || PQstatus(pg) != CONNECTION_OK) {
            Error error(ec ? ec.message() : lost_message(pg));
            s.conn.reset();
            s.retry = true;
            log::debug(kTarget, "Listener connection dropped", {{"error", error.what()}});
            co_return Dropped{std::move(error)};
        }
    }
}

}  // namespace nubo::core::db
