#pragma once
// The runner's client of the server's runner protocol: the addresses under /api/runner, the
// runner's credential, and the one way every JSON body is sent (gzip until the server shows that
// it refuses compressed bodies, then plain for the rest of the process).
#include "core/error.hpp"
#include "core/http/client.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nubo::runners {
struct ClosedTask;
struct DiskNotice;
struct LeaseBeat;
struct PrefixMatch;
struct RunnerPrCheckResult;
struct LeaseSteers;
struct RunnerJob;
struct RunnerPoll;
struct RunnerPolled;
struct RunnerStatus;
}  // namespace nubo::runners
namespace nubo::shell {
struct ShellFinish;
struct ShellJob;
struct ShellOutput;
}  // namespace nubo::shell
namespace nubo::terminal {
struct TerminalJob;
}

namespace nubo::remote_runner {

inline constexpr std::string_view kLogTarget = "nubo_agent::remote_runner";
// Every runner request, the wake stream's included, gives up connecting after this.
inline constexpr std::chrono::seconds kConnectTimeout{10};

// Set once a server refused a gzip body and took the same body plain; never cleared.
inline std::atomic<bool> PLAIN_BODIES{false};

// The server no longer has the lease (401, 404 or 409 to a lease heartbeat).
struct LeaseGone {
    bool operator==(const LeaseGone&) const = default;
};
using LeaseOutcome = std::variant<runners::LeaseSteers, LeaseGone>;

// Whether the poll may ask for each kind of work at all. The combined poll and the two claims
// are turned off, for the rest of the process, when the server shows it lacks their routes.
struct ClaimSwitches {
    bool combined = true;
    bool shell = true;
    bool terminal = true;
};

// The server ended the wake stream because the runner is paused (409).
struct StreamPaused {};

// Built once at runner start-up and never changed; copies are cheap and share the HTTP clients
// with their open connections.
class RunnerApi {
public:
    // `base_url` loses its trailing slashes.
    RunnerApi(std::string base_url, std::string token, Uuid runner_id);
    // From WORLD_RUNNER_URL, WORLD_RUNNER_ID and WORLD_RUNNER_TOKEN.
    static Result<RunnerApi> from_env();

    const std::string& base_url() const { return s_->base_url; }
    const Uuid& runner_id() const { return s_->runner_id; }

    // base + "/api/runner/" + runner id + path
    std::string runner_url(std::string_view path) const;
    // base + "/api/runner/leases/" + lease + path
    std::string lease_url(const Uuid& lease, std::string_view path) const;
    // The runner address of "/terminal/<id>/socket" with its first "http" made "ws".
    std::string terminal_socket_url(const Uuid& session) const;

    // Adds "Authorization: Runner <token>". The token goes nowhere else.
    core::http::ClientRequest& authorized(core::http::ClientRequest& request) const;
    // A POST to `url` with the runner's credential and the limits of ordinary requests (10 s to
    // connect, 70 s in all), without body.
    core::http::ClientRequest post(std::string url) const;

    // The combined poll. None when the server has no such route (404 or 405); otherwise its
    // answer, whose job must be this runner's.
    core::Task<Result<std::optional<runners::RunnerPolled>>> poll(const runners::RunnerPoll& poll) const;
    // The combined poll, or the separate requests once the server has shown it lacks that route.
    core::Task<Result<runners::RunnerPolled>> poll_with(const runners::RunnerPoll& poll, ClaimSwitches& switches) const;
    // The same answer made of a runner heartbeat and the three claims. Only a failed heartbeat is
    // an error; failed claims are logged, and a failed job claim asks for a quick retry.
    core::Task<Result<runners::RunnerPolled>> poll_separately(const runners::RunnerPoll& poll,
                                                            ClaimSwitches& switches) const;
    // Claims: none when there is nothing to claim (204).
    core::Task<Result<std::optional<runners::RunnerJob>>> claim(const std::vector<std::string>& kinds) const;
    core::Task<Result<std::optional<shell::ShellJob>>> shell_claim() const;
    core::Task<Result<std::optional<terminal::TerminalJob>>> terminal_claim() const;

    // Reports once how a shell command ended; 409 (already reported) counts as success.
    core::Task<Result<>> shell_finish(const Uuid& shell_id, const shell::ShellFinish& finish) const;

    // The runner's capabilities and the leases it holds; the server answers the runner's status.
    core::Task<Result<runners::RunnerStatus>> heartbeat_runner(const std::vector<Uuid>& leases) const;
    // Keeps a lease alive. With a beat the answer carries the steers for the running work; an
    // answer that does not read costs only those steers.
    core::Task<Result<LeaseOutcome>> heartbeat_lease(const Uuid& lease,
                                                     const std::optional<runners::LeaseBeat>& beat) const;

    // Which of these quests with folders on this device are closed, oldest idle first: the
    // answer's entries, or, from a server that answers only ids, each id as "closed".
    core::Task<Result<std::vector<runners::ClosedTask>>> closed_tasks(const std::vector<Uuid>& tasks,
                                                                      bool pressure) const;
    // The quests that folder-name prefixes stand for.
    core::Task<Result<std::vector<runners::PrefixMatch>>> quest_prefixes(const std::vector<std::string>& prefixes) const;
    // Reports of the disk clearing and the pull-request check; only the status is read.
    core::Task<Result<>> disk_notice(const runners::DiskNotice& notice) const;
    core::Task<Result<>> pr_check_result(const runners::RunnerPrCheckResult& result) const;
    // One upload of the GitHub feed; its answer of any status is the feed's to judge.
    core::Task<Result<core::http::ClientResponse>> post_github(std::string json) const;
    // The next piece of a shell command's output. True when the server wants the command cancelled
    // (409, or `cancel` in the answer).
    core::Task<Result<bool>> shell_output(const Uuid& shell, const shell::ShellOutput& output) const;

    // One connection of the wake stream: calls `on_wake` for every "event: wake" line. Success
    // when the server ends the stream; StreamPaused for 409; an error for the rest, "runner
    // stream went silent" after 45 s without a byte. Blocks: run it on the blocking pool; `stop`
    // ends it within about a second.
    std::variant<std::monostate, StreamPaused, Error> listen_for_wakes(
        const std::function<void()>& on_wake, const std::atomic<bool>* stop,
        std::chrono::milliseconds silence = std::chrono::seconds(45)) const;


    // Ordinary requests; and the long-lived wake stream, which has no limit in all.
    const core::http::Client& client() const { return s_->client; }
    const core::http::Client& stream_client() const { return s_->stream_client; }

private:
    struct State {
        std::string base_url;
        std::string token;
        Uuid runner_id;
        core::http::Client client;
        core::http::Client stream_client;
    };
    std::shared_ptr<const State> s_;
};

// Sends `json` with the request (a POST with its credential, no body yet): gzip-compressed
// unless PLAIN_BODIES is set; a compressed body answered 400 or 415 goes once more plain, and
// when the server takes that, PLAIN_BODIES is set. The answer of any status, or the transport
// failure; statuses are the caller's to judge.
core::Task<Result<core::http::ClientResponse>> send_json(const RunnerApi& api, std::string json,
                                                         core::http::ClientRequest request);

// send_json that rides out a server restart: a request that could not connect is sent again
// after 0.5 s, doubling to at most 5 s, for up to a minute from the first try.
core::Task<Result<core::http::ClientResponse>> send_json_through_restart(const RunnerApi& api, std::string json,
                                                                         core::http::ClientRequest request);

// One gzip member at level 1, the fastest.
Result<std::string> gzip(std::string_view bytes);

// "<label> returned 503 Service Unavailable"; a code without a standard phrase reads
// "<unknown status code>".
Error status_error(std::string_view label, unsigned status);
// Success for 200 to 299, the status error of `name` otherwise.
Result<> ensure_success(unsigned status, std::string_view name);

}  // namespace nubo::remote_runner
