#include "shared/src/runners/pr_checks.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace nubo::runners {

RunnerPrCheck RunnerPrCheck::read_json(core::json::Reader& r) {
    RunnerPrCheck c;
    c.task_id = r.required<Uuid>("task_id");
    c.repo = r.required<std::string>("repo");
    c.pr_url = r.required<std::string>("pr_url");
    c.pr_number = r.required<std::int64_t>("pr_number");
    c.observed_at = r.optional<Timestamp>("observed_at");
    return c;
}

void RunnerPrCheck::write_json(core::json::ObjectWriter& w) const {
    w.field("task_id", task_id).field("repo", repo).field("pr_url", pr_url).field("pr_number", pr_number);
    w.field_if_some("observed_at", observed_at);
}

RunnerPrCheckResult RunnerPrCheckResult::read_json(core::json::Reader& r) {
    RunnerPrCheckResult c;
    c.task_id = r.required<Uuid>("task_id");
    c.repo = r.required<std::string>("repo");
    c.pr_url = r.required<std::string>("pr_url");
    c.pr_number = r.required<std::int64_t>("pr_number");
    c.state = r.required<std::string>("state");
    c.observed_at = r.optional<Timestamp>("observed_at");
    return c;
}

void RunnerPrCheckResult::write_json(core::json::ObjectWriter& w) const {
    w.field("task_id", task_id).field("repo", repo).field("pr_url", pr_url).field("pr_number", pr_number);
    w.field("state", state);
    w.field_if_some("observed_at", observed_at);
}

}  // namespace nubo::runners
