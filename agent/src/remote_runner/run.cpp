#include "agent/src/remote_runner/run.hpp"

#include "agent/src/cli/job.hpp"
#include "agent/src/cli/job_user.hpp"
#include "agent/src/remote_runner/job_environment.hpp"
#include "agent/src/cli/private_paths.hpp"
#include "agent/src/git/workspace/signing.hpp"
#include "agent/src/remote_runner/busy_file.hpp"
#include "agent/src/remote_runner/disk_watch.hpp"
#include "agent/src/remote_runner/health/health.hpp"
#include "agent/src/remote_runner/mcp_relay.hpp"
#include "agent/src/remote_runner/root.hpp"
#include "agent/src/remote_runner/runner_loop.hpp"

#include "core/env.hpp"
#include "core/log/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace nubo::remote_runner {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

Result<void> set_up_job_users() {
    if (!core::env::is_set("WORLD_RUNNER_JOB_UID")) return {};
    if (!cli::job_user()) return fail("WORLD_RUNNER_JOB_UID and WORLD_RUNNER_JOB_GID must be numeric ids");
    auto range = cli::job_uids();
    if (!range) return fail("WORLD_RUNNER_JOB_UIDS must be the number of job uids");
    cli::JobUid::fill(range->first, range->end);
    return {};
}

}  // namespace

core::Task<Result<>> run() {
    auto ex = co_await core::asio::this_coro::executor;
    auto [stop_tx, stop_rx] = StopChannel::make();
    core::spawn(ex, sigterm_task(stop_tx), "sigterm");
    core::spawn(ex, sigusr1_task(stop_tx), "sigusr1");
    { auto dropped = std::move(stop_tx); }

    auto api = RunnerApi::from_env();
    if (!api) co_return fail(std::move(api.error()));
    auto root_setting = core::env::required("WORLD_RUNNER_ROOT");
    if (!root_setting) co_return fail(std::move(root_setting.error()));
    if (auto users = set_up_job_users(); !users) co_return fail(std::move(users.error()));
    if (cli::job_user())
        if (auto kept = protect_user_settings(); !kept) co_return fail(std::move(kept.error()));

    std::filesystem::path root(*root_setting);
    if (auto prepared = prepare_root(root); !prepared) co_return fail(std::move(prepared.error()));
    if (auto paths = cli::load_device_private_paths(); !paths) co_return fail(std::move(paths.error()));

    for (const auto* name : kRemovedVariables) core::env::unset(name);

    health::RunnerState state;
    auto budget = resources::Budget::detect();
    state.slots = budget.chat_slots + budget.work_slots;
    auto server = co_await health::start_from_env(state);
    if (!server) co_return fail(std::move(server.error()));
    state.ready->store(true, std::memory_order_release);

    if (auto ping = health::spawn_self_ping(ex); !ping) co_return fail(std::move(ping.error()));
    // Runs git and ssh-keygen; it only logs, so start-up goes on whatever it finds.
    co_await core::blocking([] { git::workspace::ensure_nubo_key(); });

    if (auto tools = co_await listen_for_mcp(root, *api); !tools) co_return fail(std::move(tools.error()));

    auto outbox = outbox::Outbox::open(ex, root, outbox::api_deliverer(*api));
    if (!outbox) co_return fail(std::move(outbox.error()));

    core::log::info(kLogTarget, "Local runner starting",
                    {{"runner_id", core::to_string(api->runner_id())}, {"root", root.string()}});
    spawn_busy_file(ex, root, state.running);
    core::spawn(ex, watch_disk(root), "disk watch");
    auto feed_switch = std::make_shared<std::atomic<std::uint8_t>>(github_feed::kSwitchUnknown);
    github_feed::spawn(ex, *api, root, feed_switch);

    auto loop = runner_loop(*api, root, budget, state.running, std::move(*outbox), std::move(stop_rx), feed_switch);
    if (!*server) co_return co_await std::move(loop);
    auto first = co_await (std::move(loop) || (*server)->finished());
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    co_return std::move(std::get<1>(first));
}

}  // namespace nubo::remote_runner
