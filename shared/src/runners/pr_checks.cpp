#include "shared/src/runners/pr_checks.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace nubo::runners {

namespace {

// The four members that lead both records.
void read_pull_request(core::json::Reader& r, RunnerPrCheck& c) {
    c.task_id = r.required<Uuid>("task_id");
    c.repo = r.required<std::string>("repo");
    c.pr_url = r.required<std::string>("pr_url");
    c.pr_number = r.required<std::int64_t>("pr_number");
}

void write_pull_request(core::json::ObjectWriter& w, const RunnerPrCheck& c) {
    w.field("task_id", c.task_id).field("repo", c.repo).field("pr_url", c.pr_url).field("pr_number", c.pr_number);
}

}  // namespace

RunnerPrCheck RunnerPrCheck::read_json(core::json::Reader& r) {
    RunnerPrCheck c;
    read_pull_request(r, c);
    c.observed_at = r.optional<Timestamp>("observed_at");
    return c;
}

void RunnerPrCheck::write_json(core::json::ObjectWriter& w) const {
    write_pull_request(w, *this);
    w.field_if_some("observed_at", observed_at);
}

RunnerPrCheckResult RunnerPrCheckResult::read_json(core::json::Reader& r) {
    RunnerPrCheckResult c;
    read_pull_request(r, c.order);
    c.state = r.required<std::string>("state");
    c.order.observed_at = r.optional<Timestamp>("observed_at");
    return c;
}

void RunnerPrCheckResult::write_json(core::json::ObjectWriter& w) const {
    write_pull_request(w, order);
    w.field("state", state);
    w.field_if_some("observed_at", order.observed_at);
}

}  // namespace nubo::runners
