#include "agent/src/api/health.hpp"

#include "core/env.hpp"
#include "core/http/router.hpp"
#include "core/http/server.hpp"
#include "core/log/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace nubo::api {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kDefaultPort = "8080";
constexpr std::string_view kAllInterfaces = "0.0.0.0";

// The first resolved address that binds; the last attempt's error when none does.
core::Task<Result<core::http::Server>> bind_port(const std::string& port) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    auto [ec, found] = co_await resolver.async_resolve(std::string(kAllInterfaces), port, tcp::resolver::passive,
                                                       asio::as_tuple(asio::use_awaitable));
    if (ec || found.empty()) co_return fail("could not resolve to any address");
    Result<core::http::Server> server = fail("could not resolve to any address");
    for (const auto& entry : found) {
        core::http::Router router("health");
        router.get<health>("/health");
        server = core::http::Server::bind(ex, entry.endpoint(), std::move(router));
        if (server) break;
    }
    co_return server;
}

}  // namespace

std::string port_text() { return core::env::get("AGENT_API_BIND_PORT").value_or(std::string(kDefaultPort)); }

core::Task<core::http::Response> health() { co_return core::http::Response::text("ok"); }

core::Task<Result<>> serve(ShutdownWatch::Receiver shutdown) {
    auto port = port_text();
    auto server = co_await bind_port(port);
    if (!server) co_return fail(std::move(server.error()));
    core::log::info(kLogTarget, "Health server on :" + port);
    core::spawn(co_await asio::this_coro::executor, server->serve(), "health server");
    co_await shutdown.recv();
    core::log::info(kLogTarget, "Health server shutting down");
    co_await server->shutdown();
    co_return Result<>{};
}

}  // namespace nubo::api
