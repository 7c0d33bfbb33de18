#include "agent/src/remote_runner/heartbeats.hpp"

#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/capabilities.hpp"

#include "shared/src/runners/poll.hpp"
#include "shared/src/telemetry/metrics.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <algorithm>

namespace nubo::remote_runner {

core::Task<Result<runners::RunnerStatus>> RunnerApi::heartbeat_runner(const std::vector<Uuid>& leases) const {
    // The report starts git and ssh-keygen now and then, and reads files.
    auto probe = [] { return capabilities(); };
    auto report = co_await core::blocking(probe);
    nlohmann::json body = {{"capabilities", std::move(report)}, {"leases", nlohmann::json::array()}};
    for (const auto& lease : leases) body["leases"].push_back(core::to_string(lease));
    std::string text;
    core::json::append_json(text, body);

    auto answer = co_await send_json(*this, std::move(text), post(runner_url("/heartbeat")));
    if (!answer) co_return std::unexpected(std::move(answer.error()).add_context("runner heartbeat failed"));
    if (answer->status < 200 || answer->status > 299) co_return std::unexpected(status_error("runner heartbeat", answer->status));
    auto status = core::json::read<runners::RunnerStatus>(answer->body);
    if (!status) co_return std::unexpected(Error(status.error()));
    co_return std::move(*status);
}

core::Task<Result<LeaseOutcome>> RunnerApi::heartbeat_lease(const Uuid& lease,
                                                            const std::optional<runners::LeaseBeat>& beat) const {
    auto request = post(lease_url(lease, "/heartbeat"));
    Result<core::http::ClientResponse> answer;
    if (beat) answer = co_await send_json(*this, core::json::to_text(*beat), std::move(request));
    else answer = co_await client().fetch(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    switch (answer->status) {
        case 401:
        case 404:
        case 409: co_return LeaseGone{};
        case 204: co_return runners::LeaseSteers{};
        case 200: {
            if (!beat) co_return runners::LeaseSteers{};
            // A bad answer costs this beat's steers and nothing else.
            auto steers = core::json::read<runners::LeaseSteers>(answer->body);
            co_return steers ? std::move(*steers) : runners::LeaseSteers{};
        }
        default: co_return std::unexpected(status_error("lease heartbeat", answer->status));
    }
}

std::vector<Uuid> held_leases(const RunningJobs& running, std::span<const Uuid> finishing) {
    auto held = running.leases();
    for (const auto& lease : finishing) {
        if (std::find(held.begin(), held.end(), lease) == held.end()) held.push_back(lease);
    }
    return held;
}

void job_metrics(std::string_view kind, std::string_view cli, std::string_view outcome, const JobTimes& times) {
    telemetry::count("runner_jobs_total", {{"kind", kind}, {"cli", cli}, {"outcome", outcome}}, 1);
    auto stage = [&](std::string_view name, std::optional<std::uint64_t> ms) {
        if (!ms) return;
        telemetry::observe("runner_job_stage_seconds", {{"kind", kind}, {"cli", cli}, {"stage", name}},
                           static_cast<double>(*ms) / 1000.0);
    };
    stage("claim", times.claim_ms);
    stage("prepare", times.prepare_ms);
    stage("run", times.run_ms);
    stage("checkpoint", times.checkpoint_ms);
    stage("execute", times.execute_ms);
    stage("complete", times.complete_ms);
}

}  // namespace nubo::remote_runner
