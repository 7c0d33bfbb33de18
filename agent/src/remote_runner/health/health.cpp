#include "agent/src/remote_runner/health/health.hpp"

#include "agent/src/remote_runner/api.hpp"

#include "core/broadcast.hpp"
#include "core/env.hpp"
#include "core/http/client.hpp"
#include "core/http/router.hpp"
#include "core/http/server.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <exception>
#include <limits>
#include <mutex>

namespace nubo::remote_runner::health {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kPingEvery{240};
constexpr std::chrono::seconds kPingTimeout{10};

bool set_and_not_empty(const char* name) {
    auto value = core::env::get(name);
    return value && !value->empty();
}

Result<std::uint16_t> port_from(const std::string& text) {
    auto n = core::env::parse_uint(text);
    if (!n || *n > std::numeric_limits<std::uint16_t>::max())
        return fail(Error("not a decimal number from 1 to 65535").add_context("invalid PORT"));
    if (*n == 0) return fail("invalid PORT");
    return static_cast<std::uint16_t>(*n);
}

std::string what_of(std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

core::Task<void> keep_alive(std::string url) {
    core::http::Client client;
    auto ex = co_await core::asio::this_coro::executor;
    for (;;) {
        asio::steady_timer timer(ex, kPingEvery);
        co_await timer.async_wait(core::asio::use_awaitable);
        core::http::ClientRequest request("GET", url);
        request.timeout = kPingTimeout;
        request.follow_redirects = false;
        auto answer = co_await client.fetch(std::move(request));
        if (!answer) {
            core::log::warn(kLogTarget, "Runner self-ping failed", {{"error", answer.error().what()}});
        } else if (answer->status < 200 || answer->status > 299) {
            core::log::warn(kLogTarget, "Runner self-ping returned an error", {{"status", answer->status}});
        } else {
            core::log::debug(kLogTarget, "Runner self-ping succeeded", {{"status", answer->status}});
        }
    }
}

}  // namespace

struct HealthServer::Shared {
    explicit Shared(core::http::Server s) : server(std::move(s)) {}
    core::http::Server server;
    std::mutex mutex;  // guards result
    std::optional<Result<>> result;
    core::Notify done;
};

tcp::endpoint HealthServer::endpoint() const { return s_->server.local_endpoint(); }

core::Task<Result<>> HealthServer::finished() const {
    for (;;) {
        {
            std::lock_guard g(s_->mutex);
            if (s_->result) co_return *s_->result;
        }
        co_await s_->done.wait();
    }
}

void HealthServer::stop() const { s_->server.stop(); }

std::string bind_host() {
    if (auto host = core::env::get("WORLD_RUNNER_HEALTH_HOST")) {
        auto trimmed = core::text::trim(*host);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (set_and_not_empty("KUBERNETES_SERVICE_HOST") || set_and_not_empty("RENDER")) return "0.0.0.0";
    return "127.0.0.1";
}

core::Task<core::http::Response> health(RunnerState& state) {
    co_return core::http::Response::empty(state.ready->load(std::memory_order_acquire) ? 200 : 503);
}

core::Task<core::http::Response> metrics(RunnerState& state) {
    std::string body = "# TYPE world_runner_slots gauge\n"
                       "world_runner_slots " + std::to_string(state.slots) + "\n"
                       "# TYPE world_runner_busy_slots gauge\n"
                       "world_runner_busy_slots " + std::to_string(state.running->count()) + "\n";
    co_return core::http::Response::bytes(std::move(body), "text/plain; charset=utf-8");
}

core::Task<Result<std::optional<HealthServer>>> start_from_env(RunnerState state) {
    auto port_text = core::env::get("PORT");
    if (!port_text) co_return std::nullopt;
    auto port = port_from(*port_text);
    if (!port) co_return std::unexpected(std::move(port.error()));
    auto host = bind_host();

    auto ex = co_await core::asio::this_coro::executor;
    tcp::resolver resolver(ex);
    auto [ec, found] = co_await resolver.async_resolve(host, std::to_string(*port), tcp::resolver::passive,
                                                       asio::as_tuple(core::asio::use_awaitable));
    if (ec || found.empty()) co_return std::unexpected(Error::os(host + ": " + ec.message(), ec.value()));

    core::http::Router router("health");
    auto shared_state = std::make_shared<RunnerState>(std::move(state));
    router.get<health>("/health", shared_state);
    router.get<metrics>("/metrics", shared_state);
    auto server = core::http::Server::bind(ex, found.begin()->endpoint(), std::move(router));
    if (!server) co_return std::unexpected(std::move(server.error()));

    core::log::info(kLogTarget, "Runner health server starting", {{"port", unsigned(*port)}, {"host", host}});
    auto shared = std::make_shared<HealthServer::Shared>(std::move(*server));
    core::asio::co_spawn(ex, shared->server.serve(), [shared](std::exception_ptr ep) {
        {
            std::lock_guard g(shared->mutex);
            if (ep) shared->result = fail(Error(what_of(ep)).add_context("health server failed"));
            else shared->result = Result<>{};
        }
        shared->done.notify_one();
    });
    co_return HealthServer(shared);
}

Result<std::string> self_ping_url(const std::string& base) {
    auto url = core::url::parse(base);
    if (!url) return fail(Error("not an absolute URL").add_context("invalid SELF_URL"));
    if (url->scheme != "http" && url->scheme != "https") return fail("SELF_URL must use HTTP or HTTPS");
    url->path = "/health";
    url->query.reset();
    url->fragment.reset();
    return url->href();
}

std::string without_credentials(const std::string& text) {
    auto url = core::url::parse(text);
    if (!url) return {};
    url->username.clear();
    url->password.clear();
    return url->href();
}

Result<> spawn_self_ping(core::Executor ex) {
    const char* name = core::env::is_set("SELF_URL") ? "SELF_URL" : "RENDER_EXTERNAL_URL";
    if (!core::env::is_set(name)) return {};
    auto base = core::env::get(name);
    if (!base) return fail(Error("not valid UTF-8").add_context("invalid SELF_URL"));
    auto url = NUBO_TRY(self_ping_url(*base));
    // The address may carry a password: the log gets it without.
    core::log::info(kLogTarget, "Runner self-ping started", {{"target", without_credentials(url)}});
    core::spawn(ex, keep_alive(std::move(url)), "runner self-ping");
    return {};
}

}  // namespace nubo::remote_runner::health
