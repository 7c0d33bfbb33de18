#include "agent/src/main/serve.hpp"

#include "agent/src/api/health.hpp"
#include "agent/src/config/config.hpp"
#include "agent/src/main/stop_signals.hpp"
#include "agent/src/remote_runner/run.hpp"
#include "agent/src/world/runtime/runtime.hpp"
#include "core/env.hpp"
#include "core/log/log.hpp"
#include "shared/src/environment/sealing.hpp"
#include "shared/src/telemetry/limits.hpp"
#include "shared/src/telemetry/log_shipping.hpp"
#include "shared/src/telemetry/metrics.hpp"
#include "shared/src/world/database.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

namespace nubo::main {

namespace {

constexpr std::string_view kRunner = "runner";
constexpr std::string_view kWorld = "world";
constexpr std::string_view kLogDirective = "nubo_agent=info";

void start_logging(std::string_view mode, core::asio::io_context& io) {
    std::vector<core::log::Layer> layers;
    if (auto shipper = telemetry::log_shipper(mode, io)) layers.push_back(std::move(*shipper));
    core::log::init({core::log::filter_from_env(kLogDirective), core::log::color_from_env()}, std::move(layers));
}

Result<> create_folder(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return fail(Error::os(ec.message(), ec.value()).add_context("could not create " + path));
    return {};
}

// The health service's task: its end is awaited once the world runtime has drained.
struct HealthTask {
    std::atomic<bool> ended{false};
    core::Notify notice;
};

core::Task<Result<>> boot_world(core::asio::io_context& io) {
    core::env::load_dotenv();
    environment::initialize();
    auto config = config::Config::from_env();
    if (!config) co_return fail(std::move(config.error()));
    core::log::info(kLogTarget, "Nubo world worker starting",
                    {{"repos", config->repos.size()}, {"backends", nlohmann::json(config->backends).dump()}});

    StopState stop;
    auto shutdown = api::ShutdownWatch::channel(1);

    for (const auto* folder : {&config->repos_dir, &config->workspaces_dir}) {
        auto made = create_folder(*folder);
        if (!made) co_return made;
    }
    if (config->github_token.empty())
        core::log::warn(kLogTarget, "GITHUB_TOKEN is not set, GitHub features are disabled");

    auto db = co_await core::blocking([&] { return world::Database::connect(config->database_url); });
    if (!db) co_return fail(std::move(db.error()));
    core::log::info(kLogTarget, "Connected to Postgres");

    auto health = std::make_shared<HealthTask>();
    core::asio::co_spawn(io, api::serve(std::move(shutdown.second)), [health](std::exception_ptr ep, Result<> served) {
        // The worker goes on without its health endpoint.
        if (ep) served = fail("the health server stopped unexpectedly");
        if (!served) std::fprintf(stderr, "Health server failed: %s\n", served.error().what().c_str());
        health->ended.store(true);
        health->notice.notify_waiters();
    });
    core::spawn(io.get_executor(), watch_stop_signals(stop, std::move(shutdown.first)), "stop signals");

    auto ran = co_await world::run(std::move(*config), std::move(*db), stop.flag, stop.notice);
    if (!ran) co_return ran;
    co_await health->notice.wait_until([&] { return health->ended.load(); });
    co_return Result<>{};
}

}  // namespace

std::string_view mode_of(const std::vector<std::string>& args) {
    return !args.empty() && args.front() == kRunner ? kRunner : kWorld;
}

core::Task<Result<>> serve(std::vector<std::string> args, core::asio::io_context& io) {
    auto mode = mode_of(args);
    start_logging(mode, io);
    telemetry::start(mode, io);
    limits::raise_open_files();
    if (mode == kRunner) co_return co_await remote_runner::run();
    co_return co_await boot_world(io);
}

}  // namespace nubo::main
