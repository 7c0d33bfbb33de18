#include "shared/src/runners/completion.hpp"

#include "core/crypto/digest.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

namespace nubo::runners {

RunnerCompletion RunnerCompletion::read_json(core::json::Reader& r) {
    RunnerCompletion c;
    c.output = r.required<std::string>("output");
    c.session_id = r.optional<std::string>("session_id");
    c.cost_usd = r.defaulted<double>("cost_usd");
    c.exit_code = r.required<std::int32_t>("exit_code");
    c.usage = r.defaulted<RunnerUsage>("usage");
    c.error = r.optional<std::string>("error");
    c.workspace_key = r.required<std::string>("workspace_key");
    c.pr_url = r.optional<std::string>("pr_url");
    c.pr_number = r.optional<std::int64_t>("pr_number");
    c.publish_pr_state = r.optional<std::string>("publish_pr_state");
    c.checked_pr_url = r.optional<std::string>("checked_pr_url");
    c.publish_pr_checked_at = r.optional<Timestamp>("publish_pr_checked_at");
    c.checkpoint = r.optional<std::string>("checkpoint");
    c.steered = r.defaulted<std::vector<Uuid>>("steered");
    c.retryable = r.defaulted<bool>("retryable");
    c.work_summary = r.optional<std::string>("work_summary");
    c.context_sent = r.optional<context::SentContext>("context_sent");
    c.published_head = r.optional<std::string>("published_head");
    return c;
}

void RunnerCompletion::write_json(core::json::ObjectWriter& w) const {
    w.field("output", output)
        .field("session_id", session_id)
        .field("cost_usd", cost_usd)
        .field("exit_code", exit_code)
        .field("usage", usage)
        .field("error", error)
        .field("workspace_key", workspace_key)
        .field("pr_url", pr_url)
        .field("pr_number", pr_number)
        .field("publish_pr_state", publish_pr_state)
        .field_if_some("checked_pr_url", checked_pr_url)
        .field_if_some("publish_pr_checked_at", publish_pr_checked_at)
        .field("checkpoint", checkpoint);
    if (!steered.empty()) w.field("steered", steered);
    if (retryable) w.field("retryable", true);
    w.field_if_some("work_summary", work_summary)
        .field_if_some("context_sent", context_sent)
        .field_if_some("published_head", published_head);
}

std::string RunnerCompletion::to_text() const { return core::json::to_text(*this); }

nlohmann::json RunnerCompletion::to_value() const { return core::json::to_value(*this); }

std::vector<std::uint8_t> RunnerCompletion::hash() const { return core::crypto::sha256(to_text()); }

}  // namespace nubo::runners
