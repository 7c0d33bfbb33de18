#include "agent/src/remote_runner/github_feed/feed.hpp"

#include "agent/src/claude/sandbox.hpp"
#include "agent/src/remote_runner/github_feed/status.hpp"
#include "agent/src/remote_runner/sleep.hpp"

#include "core/env.hpp"
#include "core/log/log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nubo::remote_runner::github_feed {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstTurn = 5s;
constexpr auto kOffTurn = 15s;
constexpr auto kProbeEvery = 300s;
constexpr auto kRetryProblem = 300s;
constexpr auto kLeastWait = 60s;
constexpr auto kMostBackOff = 900s;
constexpr std::uint32_t kMostShift = 4;

}  // namespace

std::optional<std::string> token() {
    if (auto t = core::env::trimmed("GH_TOKEN")) return t;
    if (auto t = core::env::trimmed("GITHUB_TOKEN")) return t;
    return claude::sandbox::github_token({});
}

core::Task<std::optional<std::string>> host_token() {
    try {
        co_return co_await core::blocking([] { return token(); });
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

core::Task<Result<std::string>> whoami(const core::http::Client& http, const std::string& token) {
    auto answer = co_await http.fetch(github_request(nubo::github_feed::api_base() + "user", token));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) co_return fail(status_error("GitHub user lookup", answer->status));
    auto body = nlohmann::json::parse(answer->body, nullptr, false);
    if (body.is_discarded()) co_return fail("GitHub sent an unreadable user");
    if (!body.is_object() || !body.contains("login") || !body["login"].is_string()) co_return fail("GitHub returned no login");
    co_return body["login"].get<std::string>();
}

std::chrono::seconds FeedLoop::after_poll(const Outcome& outcome, const std::optional<std::string>& login) {
    if (auto* idle = std::get_if<Idle>(&outcome)) {
        set_status(true, login, std::nullopt);
        failures = 0;
        return std::max<std::chrono::seconds>(std::chrono::seconds(idle->interval), kLeastWait);
    }
    if (auto* problem = std::get_if<Problem>(&outcome)) {
        set_status(true, login, problem->sentence);
        core::log::warn(kLogTarget, "GitHub feed cannot read notifications", {{"problem", problem->sentence}});
        return kRetryProblem;
    }
    if (auto* backing = std::get_if<BackingOff>(&outcome)) {
        core::log::info(kLogTarget, "GitHub feed backing off",
                        {{"secs", static_cast<std::uint64_t>(backing->wait.count())}, {"reason", backing->reason}});
        return std::max(backing->wait, std::chrono::seconds(kLeastWait));
    }
    const auto& failed = std::get<Failed>(outcome);
    if (failures < UINT32_MAX) ++failures;
    auto retry = std::min<std::chrono::seconds>(kLeastWait * (1u << std::min(failures, kMostShift)), kMostBackOff);
    core::log::warn(kLogTarget, "GitHub feed poll failed",
                    {{"error", failed.error.what()},
                     {"failures", static_cast<std::uint64_t>(failures)},
                     {"retry_secs", static_cast<std::uint64_t>(retry.count())}});
    return retry;
}

core::Task<std::chrono::seconds> FeedLoop::turn(std::uint8_t feed_switch) {
    if (feed_switch != kSwitchOn) {
        if (on && feed_switch == kSwitchOff) {
            state = FeedState{};
            save(root, state);
            on = false;
            core::log::info(kLogTarget, "GitHub feed turned off");
        }
        auto now = std::chrono::steady_clock::now();
        if (probed_at && now - *probed_at < kProbeEvery) co_return kOffTurn;
        probed_at = now;
        auto found = co_await host_token();
        if (!found) {
            set_status(false, std::nullopt, std::string(kNotSignedIn));
        } else {
            std::optional<std::string> login;
            if (cached_login && cached_login->first == *found) login = cached_login->second;
            set_status(true, login, std::nullopt);
        }
        co_return kOffTurn;
    }

    if (!on) {
        core::log::info(kLogTarget, "GitHub feed turned on");
        on = true;
    }
    auto found = co_await host_token();
    if (!found) {
        set_status(false, std::nullopt, std::string(kNotSignedIn));
        co_return kRetryProblem;
    }
    std::optional<std::string> login;
    if (cached_login && cached_login->first == *found) {
        login = cached_login->second;
    } else if (auto looked_up = co_await whoami(http, *found)) {
        cached_login.emplace(*found, *looked_up);
        login = std::move(*looked_up);
    } else {
        core::log::warn(kLogTarget, "Could not read the GitHub login", {{"error", looked_up.error().what()}});
    }
    auto outcome = co_await poll(http, *found, api, state);
    auto wait = after_poll(outcome, login);
    save(root, state);
    co_return wait;
}

core::Task<void> run(RunnerApi api, std::filesystem::path root, FeedSwitch feed_switch) {
    FeedLoop loop{feed_client(), std::move(api), std::move(root)};
    loop.state = load(loop.root);
    co_await sleep_for(kFirstTurn);
    for (;;) {
        auto wait = co_await loop.turn(feed_switch->load(std::memory_order_acquire));
        co_await sleep_for(wait);
    }
}

void spawn(const core::Executor& ex, RunnerApi api, std::filesystem::path root, FeedSwitch feed_switch) {
    if (switched_off_here()) return;
    core::spawn(ex, run(std::move(api), std::move(root), std::move(feed_switch)), "GitHub feed");
}

}  // namespace nubo::remote_runner::github_feed
