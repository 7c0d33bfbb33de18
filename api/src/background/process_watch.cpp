#include "api/src/background/process_watch.hpp"

#include "core/env.hpp"
#include "core/http/client.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/telemetry/limits.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace nubo::background {

namespace {

constexpr const char* kTarget = "nubo_api";
constexpr const char* kKeepaliveTarget = "nubo_api::keepalive";
constexpr std::chrono::seconds kOpenFilesEvery{300};
constexpr std::chrono::seconds kKeepaliveEvery{240};
constexpr std::chrono::seconds kKeepaliveTimeout{10};

core::Task<void> report_open_files(std::optional<std::uint64_t> limit) {
    core::asio::steady_timer timer(co_await core::asio::this_coro::executor);
    for (;;) {
        timer.expires_after(kOpenFilesEvery);
        co_await timer.async_wait(core::asio::use_awaitable);
        auto open = limits::open_files();
        if (!open) co_return;
        core::log::Fields fields{{"open", *open}};
        if (limit) fields.push_back({"limit", *limit});
        else fields.push_back({"limit", "none"});
        if (open_files_near_limit(*open, limit))
            core::log::warn(kTarget, "Open files close to the limit", fields);
        else
            core::log::info(kTarget, "Open files", fields);
    }
}

core::Task<void> keep_alive(std::string target, core::http::Client client) {
    core::asio::steady_timer timer(co_await core::asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        core::http::ClientRequest request("GET", target);
        request.timeout = kKeepaliveTimeout;
        auto answer = co_await client.fetch(std::move(request));
        if (!answer)
            core::log::warn(kKeepaliveTarget, "Self keep-alive failed", {{"target", target}, {"error", answer.error().what()}});
        else if (answer->status < 200 || answer->status > 299)
            core::log::warn(kKeepaliveTarget, "Self keep-alive failed", {{"target", target}, {"status", answer->status}});
        else
            core::log::debug(kKeepaliveTarget, "Self keep-alive succeeded", {{"target", target}, {"status", answer->status}});
        // Missed ticks are skipped: the next one is the next multiple of the period from the start.
        auto now = std::chrono::steady_clock::now();
        do next += kKeepaliveEvery;
        while (next <= now);
        timer.expires_at(next);
        co_await timer.async_wait(core::asio::use_awaitable);
    }
}

}  // namespace

bool open_files_near_limit(std::uint64_t open, std::optional<std::uint64_t> limit) {
    return limit && open * 5 >= *limit * 4;
}

void watch_open_files(const core::Executor& executor, std::optional<std::uint64_t> limit) {
    core::spawn(executor, report_open_files(limit), "open-file watch");
}

namespace keepalive {

std::optional<std::string> target(std::string_view self_url) {
    auto trimmed = core::text::trim(self_url);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed) + "/health";
}

Result<void> spawn(const core::Executor& executor) {
    auto self_url = core::env::get("SELF_URL");
    if (!self_url) return {};
    auto url = target(*self_url);
    if (!url) return {};
    core::http::Client client;
    core::log::info(kKeepaliveTarget, "Self keep-alive enabled",
                    {{"target", *url}, {"interval_seconds", kKeepaliveEvery.count()}});
    core::spawn(executor, keep_alive(*url, std::move(client)), "keep-alive");
    return {};
}

}  // namespace keepalive

}  // namespace nubo::background
