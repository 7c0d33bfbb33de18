#pragma once
// The runner's small local HTTP service: GET /health (503 until start-up is done, then 200) and
// GET /metrics (its job slots and how many are busy), served only when PORT is set; and the
// optional keep-alive that requests the runner's own public /health every 240 seconds.
#include "agent/src/remote_runner/running_jobs.hpp"

#include "core/error.hpp"
#include "core/http/response.hpp"
#include "core/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace nubo::remote_runner::health {

// What both handlers see; copies share the flag and the table.
struct RunnerState {
    std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);
    SharedRunningJobs running = std::make_shared<RunningJobs>();
    std::uint64_t slots = 0;  // chat slots plus work slots
};

// The serving task: start-up watches it beside the control loop.
class HealthServer {
public:
    struct Shared;
    explicit HealthServer(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

    boost::asio::ip::tcp::endpoint endpoint() const;
    // Ends when serving ends: success when it stopped cleanly, else "health server failed" with
    // the cause.
    core::Task<Result<>> finished() const;
    // Stops serving; finished() then ends with success.
    void stop() const;

private:
    std::shared_ptr<Shared> s_;
};

// WORLD_RUNNER_HEALTH_HOST (trimmed, when not blank); "0.0.0.0" under KUBERNETES_SERVICE_HOST or
// RENDER; else "127.0.0.1".
std::string bind_host();

// None when PORT is unset (no service); an error ("invalid PORT", or the system's reason when
// the address cannot be bound) ends the runner's start-up.
core::Task<Result<std::optional<HealthServer>>> start_from_env(RunnerState state);

core::Task<core::http::Response> health(RunnerState& state);
core::Task<core::http::Response> metrics(RunnerState& state);

// Starts the keep-alive of SELF_URL (else RENDER_EXTERNAL_URL) when one is set; an address that
// is not an absolute http or https URL ends the runner's start-up.
Result<> spawn_self_ping(core::Executor ex);

// The ping address of a keep-alive base: its path made "/health", query and fragment dropped.
Result<std::string> self_ping_url(const std::string& base);
// The address as it may be logged: without its user name and password.
std::string without_credentials(const std::string& url);

}  // namespace nubo::remote_runner::health
