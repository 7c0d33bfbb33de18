// The poll for work: the combined poll, and the separate heartbeat and claims that stand in for it
// on a server without that route.
#include "agent/src/remote_runner/api.hpp"

#include "shared/src/runners/poll.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace nubo::remote_runner {

namespace {

constexpr std::string_view kUnsupported = "unsupported by this API";

template <class T>
Result<T> read_answer(const std::string& body, std::string_view context) {
    auto record = core::json::read<T>(body);
    if (!record) return fail(Error(record.error()).add_context(std::string(context)));
    return std::move(*record);
}

Result<> ours(const std::optional<runners::RunnerJob>& job, const Uuid& runner_id) {
    if (job && job->runner_id != runner_id) return fail("claimed job belongs to another runner");
    return {};
}

// The texts of one bodiless claim route.
struct ClaimRoute {
    std::string_view path;
    std::string_view label;          // "shell claim"
    std::string_view unsupported;    // "shell claims unsupported by this API"
    std::string_view invalid;        // "invalid shell job"
};

template <class T>
core::Task<Result<std::optional<T>>> bodiless_claim(const RunnerApi& api, ClaimRoute route) {
    auto answer = co_await api.client().fetch(api.post(api.runner_url(route.path)));
    if (!answer) co_return std::unexpected(std::move(answer.error()).add_context(std::string(route.label) + " failed"));
    if (answer->status == 204) co_return std::nullopt;
    if (answer->status == 404) co_return std::unexpected(Error(std::string(route.unsupported)));
    if (answer->status < 200 || answer->status > 299) co_return std::unexpected(status_error(route.label, answer->status));
    auto record = read_answer<T>(answer->body, route.invalid);
    if (!record) co_return std::unexpected(std::move(record.error()));
    co_return std::move(*record);
}

// A claim that is not asked for ends at once with nothing.
template <class T, class Claim>
core::Task<Result<std::optional<T>>> claim_if(bool wanted, Claim claim) {
    if (!wanted) co_return std::nullopt;
    co_return co_await claim();
}

// Folds a failed shell or terminal claim into the poll: a server without the route turns the
// claim off until restart; any other failure is only logged.
void claim_failed(const Error& error, bool& switch_on, std::string_view off_line, std::string_view warning) {
    auto text = error.what();
    if (text.find(kUnsupported) != std::string::npos) {
        core::log::info(kLogTarget, off_line);
        switch_on = false;
    } else {
        core::log::warn(kLogTarget, warning, {{"error", text}});
    }
}

}  // namespace

core::Task<Result<std::optional<runners::RunnerPolled>>> RunnerApi::poll(const runners::RunnerPoll& poll) const {
    auto answer = co_await send_json(*this, core::json::to_text(poll), post(runner_url("/poll")));
    if (!answer) co_return std::unexpected(std::move(answer.error()).add_context("runner poll failed"));
    if (answer->status == 404 || answer->status == 405) co_return std::nullopt;
    if (answer->status < 200 || answer->status > 299) co_return std::unexpected(status_error("runner poll", answer->status));
    auto polled = read_answer<runners::RunnerPolled>(answer->body, "invalid runner poll");
    if (!polled) co_return std::unexpected(std::move(polled.error()));
    if (auto mine = ours(polled->job, runner_id()); !mine) co_return std::unexpected(std::move(mine.error()));
    co_return std::move(*polled);
}

core::Task<Result<runners::RunnerPolled>> RunnerApi::poll_with(const runners::RunnerPoll& poll,
                                                               ClaimSwitches& switches) const {
    if (switches.combined) {
        auto combined = co_await this->poll(poll);
        if (!combined) co_return std::unexpected(std::move(combined.error()));
        if (*combined) co_return std::move(**combined);
        core::log::info(kLogTarget, "Nubo API has no combined runner poll yet, claiming with separate requests until restart");
        switches.combined = false;
    }
    co_return co_await poll_separately(poll, switches);
}

core::Task<Result<runners::RunnerPolled>> RunnerApi::poll_separately(const runners::RunnerPoll& poll,
                                                                     ClaimSwitches& switches) const {
    runners::RunnerPolled polled{"online"};
    if (poll.heartbeat) {
        auto status = co_await heartbeat_runner(poll.heartbeat->leases);
        if (!status) co_return std::unexpected(std::move(status.error()));
        polled.status = std::move(status->status);
    }
    if (polled.status == "paused") co_return polled;

    using namespace boost::asio::experimental::awaitable_operators;
    auto [shell, terminal, job] = co_await (
        claim_if<shell::ShellJob>(poll.shell && switches.shell, [this] { return shell_claim(); }) &&
        claim_if<terminal::TerminalJob>(poll.terminal && switches.terminal, [this] { return terminal_claim(); }) &&
        claim_if<runners::RunnerJob>(!poll.kinds.empty(), [this, &poll] { return claim(poll.kinds); }));

    if (shell) polled.shell = std::move(*shell);
    else claim_failed(shell.error(), switches.shell,
                      "Nubo API does not support shell commands yet, shell claiming disabled until restart",
                      "Shell claim failed");
    if (terminal) polled.terminal = std::move(*terminal);
    else claim_failed(terminal.error(), switches.terminal,
                      "Nubo API does not support terminals yet, terminal claiming disabled until restart",
                      "Terminal claim failed");
    if (job) {
        polled.job = std::move(*job);
    } else {
        core::log::warn(kLogTarget, "Runner claim failed", {{"error", job.error().what()}});
        polled.retry = true;
    }
    co_return polled;
}

core::Task<Result<std::optional<runners::RunnerJob>>> RunnerApi::claim(const std::vector<std::string>& kinds) const {
    nlohmann::json body = {{"kinds", kinds}};
    std::string text;
    core::json::append_json(text, body);
    auto answer = co_await send_json(*this, std::move(text), post(runner_url("/claim")));
    if (!answer) co_return std::unexpected(std::move(answer.error()).add_context("runner claim failed"));
    if (answer->status == 204) co_return std::nullopt;
    if (answer->status < 200 || answer->status > 299) co_return std::unexpected(status_error("runner claim", answer->status));
    auto job = read_answer<runners::RunnerJob>(answer->body, "invalid runner job");
    if (!job) co_return std::unexpected(std::move(job.error()));
    std::optional<runners::RunnerJob> claimed = std::move(*job);
    if (auto mine = ours(claimed, runner_id()); !mine) co_return std::unexpected(std::move(mine.error()));
    co_return claimed;
}

core::Task<Result<std::optional<shell::ShellJob>>> RunnerApi::shell_claim() const {
    return bodiless_claim<shell::ShellJob>(
        *this, {"/shell/claim", "shell claim", "shell claims unsupported by this API", "invalid shell job"});
}

core::Task<Result<std::optional<terminal::TerminalJob>>> RunnerApi::terminal_claim() const {
    return bodiless_claim<terminal::TerminalJob>(*this, {"/terminal/claim", "terminal claim",
                                                         "terminal claims unsupported by this API",
                                                         "invalid terminal session"});
}

}  // namespace nubo::remote_runner
