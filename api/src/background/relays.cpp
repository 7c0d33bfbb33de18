#include "api/src/background/relays.hpp"

#include "core/db/listener.hpp"
#include "core/log/log.hpp"
#include "core/uuid.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/runners/placement.hpp"
#include "shared/src/signals/signals.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <variant>

namespace nubo::background {

namespace {

constexpr const char* kTarget = "nubo_api";

struct RelayTexts {
    std::string_view connect_failed;
    std::string_view dropped;
};

using OnListening = std::function<core::Task<void>()>;
using OnNotification = std::function<core::Task<void>(const core::db::Notification&)>;

// Runs one relay for good: `listening` after each LISTEN, `notified` for each notification, one
// at a time. The listener itself waits 2 s before connecting again after a failure.
core::Task<void> relay(std::string database_url, std::vector<std::string> channels, RelayTexts texts,
                       OnListening listening, OnNotification notified) {
    core::db::Listener listener(std::move(database_url), std::move(channels));
    for (;;) {
        auto event = co_await listener.next();
        if (auto* n = std::get_if<core::db::Notification>(&event)) {
            co_await notified(*n);
        } else if (std::holds_alternative<core::db::Listening>(event)) {
            co_await listening();
        } else if (auto* failed = std::get_if<core::db::ConnectFailed>(&event)) {
            core::log::error(kTarget, texts.connect_failed, {{"error", failed->error.what()}});
        } else {
            core::log::warn(kTarget, texts.dropped);
        }
    }
}

// A second look once an agent's burst of notification items has settled.
core::Task<void> wake_later(wakes::RunnerWakes wakes, Uuid runner, double wait_secs) {
    core::asio::steady_timer timer(co_await core::asio::this_coro::executor,
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(wait_secs + 0.25)));
    co_await timer.async_wait(core::asio::use_awaitable);
    wakes.wake(runner);
}

// An inbox item for an agent: place it on its owner's device when it has none and may be placed,
// wake its device, and look again once a burst of outside items has settled.
core::Task<void> inbox_arrived(const api::AppState& state, Uuid agent) {
    const auto& store = state.store;
    auto chosen = co_await store.transact(runners::runner_for_stranded_in, agent);
    if (chosen && *chosen) {
        auto placed = co_await runners::adopt_stranded(store, **chosen, agent);
        if (!placed) {
            core::log::warn(kTarget, "could not place an agent on a runner", {{"error", placed.error().what()}});
        } else if (!placed->empty()) {
            core::log::info(kTarget, "Put an agent with no device on its owner's online runner",
                            {{"agent_id", core::to_string(agent)}, {"runner_id", core::to_string(**chosen)}});
        }
    }
    auto runner = co_await store.transact(runners::agent_device_in, agent);
    if (!runner || !*runner) co_return;
    state.runner_wakes.wake(**runner);
    auto wait = co_await store.transact(inbox::inbox_settle_secs_in, std::optional<Uuid>(agent), false);
    if (!wait || !*wait) co_return;
    core::spawn(co_await core::asio::this_coro::executor, wake_later(state.runner_wakes, **runner, **wait), "delayed wake");
}

}  // namespace

core::Task<void> relay_world_events(std::string database_url, api::EventWakes::Sender events) {
    return relay(
        std::move(database_url), std::vector<std::string>{"world_events"},
        RelayTexts{"world event listener failed to connect", "world event listener dropped, reconnecting"},
        [events]() mutable -> core::Task<void> {
            (void)events.send(events::EventWake{});
            co_return;
        },
        [events](const core::db::Notification& n) mutable -> core::Task<void> {
            (void)events.send(events::EventWake::from_payload(n.payload));
            co_return;
        });
}

core::Task<void> relay_signals(std::string database_url, api::LiveSignals::Sender signals) {
    return relay(
        std::move(database_url), std::vector<std::string>{std::string(signals::kChannel)},
        RelayTexts{"world signal listener failed to connect", "world signal listener dropped, reconnecting"},
        []() -> core::Task<void> { co_return; },
        [signals = std::move(signals)](const core::db::Notification& n) mutable -> core::Task<void> {
            if (auto signal = signals::decode(n.payload))
                (void)signals.send(std::make_shared<const events::WorldEvent>(std::move(*signal)));
            co_return;
        });
}

core::Task<void> relay_runner_events(std::string database_url, api::StatePtr state, ScheduleWake schedules) {
    return relay(
        std::move(database_url), std::vector<std::string>{"runner_jobs", "agent_inbox", "schedules_changed"},
        RelayTexts{"runner event listener failed to connect", "runner event listener dropped, reconnecting"},
        // What was sent while nobody listened is lost: wake whatever may have work waiting.
        [state, schedules]() -> core::Task<void> {
            schedules->notify_waiters();
            auto waiting = co_await state->store.transact(runners::runners_with_waiting_work_in);
            if (waiting)
                for (const auto& runner : *waiting) state->runner_wakes.wake(runner);
        },
        [state, schedules](const core::db::Notification& n) -> core::Task<void> {
            if (n.channel == "schedules_changed") {
                schedules->notify_waiters();
                co_return;
            }
            auto id = core::parse_uuid(n.payload);
            if (!id) co_return;
            if (n.channel == "runner_jobs")
                state->runner_wakes.wake(*id);
            else if (n.channel == "agent_inbox")
                co_await inbox_arrived(*state, *id);
        });
}

}  // namespace nubo::background
