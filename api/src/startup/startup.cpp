#include "api/src/startup/startup.hpp"

#include "api/src/auth/app_session.hpp"
#include "api/src/background/janitor.hpp"
#include "api/src/background/schedule_loop.hpp"
#include "api/src/background/process_watch.hpp"
#include "api/src/background/relays.hpp"
#include "api/src/auth/auth.hpp"
#include "api/src/auth/login_link.hpp"
#include "api/src/serving/metrics.hpp"
#include "api/src/serving/router.hpp"
#include "api/src/startup/background_indexes.hpp"
#include "api/src/startup/config.hpp"
#include "api/src/startup/migrate.hpp"
#include "api/src/startup/repairs.hpp"
#include "api/src/startup/settings.hpp"
#include "api/src/state.hpp"
#include "core/db/pool.hpp"
#include "core/env.hpp"
#include "core/http/server.hpp"
#include "core/log/log.hpp"
#include "shared/src/environment/sealing.hpp"
#include "shared/src/search_index/trigram.hpp"
#include "shared/src/telemetry/limits.hpp"
#include "shared/src/telemetry/log_shipping.hpp"
#include "shared/src/telemetry/metrics.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include <cstdio>

namespace nubo::startup {

namespace {

constexpr const char* kTarget = "nubo_api";
// A configuration abort is told apart from an orderly error exit by its status.
constexpr int kConfigAbort = 2;

int error_exit(const Error& e) {
    std::fprintf(stderr, "Error: %s\n", e.what().c_str());
    return 1;
}

int config_abort(const char* message, const std::string& cause) {
    std::fprintf(stderr, "%s: %s\n", message, cause.c_str());
    return kConfigAbort;
}

std::string socket_address(const boost::asio::ip::address& host, std::uint16_t port) {
    if (host.is_v6()) return fmt::format("[{}]:{}", host.to_string(), port);
    return fmt::format("{}:{}", host.to_string(), port);
}

}  // namespace

std::optional<int> before_runtime(const std::vector<std::string>& args) {
    core::env::load_dotenv();
    if (!args.empty() && args[0] == "login-link") {
        std::optional<std::string_view> base;
        if (args.size() > 1) base = args[1];
        auto printed = auth::print_login_link(base);
        return printed ? 0 : error_exit(printed.error());
    }
    environment::initialize();
    return std::nullopt;
}

core::Task<int> run(core::Runtime& runtime) {
    // Unless the log-filter variable says otherwise, the warnings of the server's own core (the
    // connection cap, failed accepts) show as well.
    std::vector<core::log::Layer> shipping;
    if (auto shipper = telemetry::log_shipper("api", runtime.io())) shipping.push_back(std::move(*shipper));
    core::log::init({core::log::filter_from_env("nubo_api=info", "nubo=warn"), core::log::color_from_env()},
                    std::move(shipping));
    telemetry::start("api", runtime.io());
    // The connection cap, unless set, is taken from the limit raised here.
    auto open_files_limit = limits::raise_open_files();
    auto limit_settings = read_limits();

    auto database_url = core::env::get("DATABASE_URL");
    if (!database_url) co_return config_abort("DATABASE_URL must be set", "environment variable not found");
    std::uint16_t port = 8081;
    if (core::env::is_set("PORT")) {
        auto text = core::env::get("PORT");
        if (!text) co_return config_abort("PORT must be a number", "the value is not valid Unicode");
        auto parsed = parse_port(*text);
        if (!parsed) co_return config_abort("PORT must be a number", parsed.error().what());
        port = *parsed;
    }

    auto connect = [&] { return core::db::Pool::connect(*database_url, limit_settings.db); };
    auto pool = co_await core::blocking(connect);
    if (!pool) co_return error_exit(pool.error());

    // Migrations, index builds and repairs may rightly take longer than a request's deadline.
    if (migrate::enabled()) {
        auto migrated = co_await migrate::run(pool->unbounded());
        if (!migrated) co_return error_exit(migrated.error());
    }

    serving::metrics::sample_pool(*pool, runtime.io());
    if (search_index::enabled()) spawn_search_indexes(runtime.executor(), pool->unbounded());

    auto loaded = config::load();
    if (!loaded) co_return error_exit(loaded.error());
    world::WorldStore store(*pool);
    const world::WorldStore repair_store(pool->unbounded());
    co_await run_repairs(repair_store);

    auto [events, first_wake] = api::EventWakes::channel(api::kEventWakeSlots);
    { auto drop = std::move(first_wake); }
    auto [signals, first_signal] = api::LiveSignals::channel(api::kLiveSignalSlots);
    { auto drop = std::move(first_signal); }

    auto state = std::make_shared<const api::AppState>(
        api::AppState{std::move(*loaded), std::move(store), std::move(events), std::move(signals), wakes::RunnerWakes{}});

    // Background tasks, detached for the life of the process; none of them can end it.
    auto schedules = std::make_shared<core::Notify>();
    core::spawn(runtime.executor(), background::relay_world_events(*database_url, state->events), "world event relay");
    core::spawn(runtime.executor(), background::relay_signals(*database_url, state->signals), "signal relay");
    core::spawn(runtime.executor(), background::relay_runner_events(*database_url, state, schedules),
                "runner event relay");
    background::sweep_runner_leases(runtime.executor(), state);
    background::watch_open_files(runtime.executor(), open_files_limit);
    background::run_runner_schedules(runtime.executor(), state, schedules);

    auto router = serving::build_router(state);

    auto host_text = bind_host();
    boost::system::error_code ec;
    auto host = boost::asio::ip::make_address(host_text, ec);
    if (ec) co_return error_exit(Error("invalid IP address syntax"));
    auto addr = socket_address(host, port);
    core::log::info(kTarget, "API server listening on " + addr);
    auto server = core::http::Server::bind(runtime.executor(), {host, port}, std::move(router), limit_settings.http);
    if (!server) co_return error_exit(server.error());

    if (auto kept = background::keepalive::spawn(runtime.executor()); !kept) co_return error_exit(kept.error());

    if (auth::auth_disabled()) {
        (void)auth::load_app_session();
        core::log::warn(kTarget,
                        "AUTH_DISABLED=true: local pages that hold the app session act as the one local user (the "
                        "desktop app hands its window the session; in development run nubo-api login-link). "
                        "Requests without it get 401. Never expose this API to other machines",
                        {{"addr", addr}});
    }

    co_await server->serve();
    co_return 0;
}

}  // namespace nubo::startup
