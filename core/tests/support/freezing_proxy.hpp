#pragma once
// A TCP front for the test server's Unix socket that can hold every byte back, as a hung server or
// network would. Runs on a thread of its own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace nubo::testing {

namespace asio = boost::asio;

class FreezingProxy {
public:
    explicit FreezingProxy(std::string socket_path)
        : path_(std::move(socket_path)),
          acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          thaw_(io_, asio::steady_timer::time_point::max()) {
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FreezingProxy() {
        io_.stop();
        thread_.join();
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    // The Unix socket of the server that a keyword conninfo ("host=/dir port=... dbname=...")
    // names, to put a proxy in front of; empty when it names no socket directory.
    static std::string socket_of(const std::string& conninfo) {
        auto info = keywords(conninfo);
        if (!info["host"].starts_with("/")) return {};
        return info["host"] + "/.s.PGSQL." + (info["port"].empty() ? "5432" : info["port"]);
    }
    // The same database and user, reached through this proxy.
    std::string conninfo_through(const std::string& conninfo) const {
        auto info = keywords(conninfo);
        std::string out = "host=127.0.0.1 port=" + std::to_string(port()) + " dbname=" + info["dbname"];
        if (!info["user"].empty()) out += " user=" + info["user"];
        return out;
    }
    void freeze() {
        on_io([this] { frozen_ = true; });
    }
    void thaw() {
        on_io([this] {
            frozen_ = false;
            thaw_.cancel();
        });
    }

private:
    static std::map<std::string, std::string> keywords(const std::string& conninfo) {
        std::map<std::string, std::string> out;
        std::istringstream in(conninfo);
        std::string word;
        while (in >> word) {
            auto eq = word.find('=');
            if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
        }
        return out;
    }

    void on_io(std::function<void()> fn) {
        std::promise<void> done;
        asio::post(io_, [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

    asio::awaitable<void> accept() {
        for (;;) {
            auto client = std::make_shared<asio::ip::tcp::socket>(co_await acceptor_.async_accept(asio::use_awaitable));
            auto server = std::make_shared<asio::local::stream_protocol::socket>(io_);
            boost::system::error_code ec;
            server->connect(asio::local::stream_protocol::endpoint(path_), ec);
            if (ec) continue;
            asio::co_spawn(io_, pump(client, server), asio::detached);
            asio::co_spawn(io_, pump(server, client), asio::detached);
        }
    }

    template <class From, class To>
    asio::awaitable<void> pump(std::shared_ptr<From> from, std::shared_ptr<To> to) {
        std::array<char, 16384> buf;
        boost::system::error_code ec;
        for (;;) {
            auto n = co_await from->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            while (frozen_) {
                boost::system::error_code ignored;
                co_await thaw_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            }
            co_await asio::async_write(*to, asio::buffer(buf.data(), n), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }
        from->close(ec);
        to->close(ec);
    }

    std::string path_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer thaw_;
    bool frozen_ = false;  // touched on io_'s thread only
    std::thread thread_;
};

}  // namespace nubo::testing
