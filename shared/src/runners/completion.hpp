#pragma once
// What a runner reports at the end of a job. The server stores it on the lease with the SHA-256
// of its own compact writing, so a repeated post is recognised however its keys were ordered;
// that writing must stay deterministic.
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/context/sent_context.hpp"
#include "shared/src/runners/usage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::runners {

struct RunnerCompletion {
    std::string output{};
    std::optional<std::string> session_id{};  // the back-end's own session, to resume later
    double cost_usd = 0;
    std::int32_t exit_code = 0;
    RunnerUsage usage{};
    std::optional<std::string> error{};
    std::string workspace_key{};
    std::optional<std::string> pr_url{};
    std::optional<std::int64_t> pr_number{};
    std::optional<std::string> publish_pr_state{};  // "open", "merged", "closed" or "replaced"
    std::optional<std::string> checked_pr_url{};
    std::optional<Timestamp> publish_pr_checked_at{};
    std::optional<std::string> checkpoint{};
    std::vector<Uuid> steered{};  // follow-ups delivered into the running work
    bool retryable = false;
    std::optional<std::string> work_summary{};
    std::optional<context::SentContext> context_sent{};
    std::optional<std::string> published_head{};

    // "output", "exit_code" and "workspace_key" required, checked in that order after the rest.
    static RunnerCompletion read_json(core::json::Reader& r);
    // The keys in this order; checked_pr_url, publish_pr_checked_at, work_summary, context_sent
    // and published_head left out when none, steered when empty, retryable when false.
    void write_json(core::json::ObjectWriter& w) const;
    std::string to_text() const;
    nlohmann::json to_value() const;
    // SHA-256 of to_text(): 32 bytes.
    std::vector<std::uint8_t> hash() const;

    bool operator==(const RunnerCompletion&) const = default;
};

}  // namespace nubo::runners
