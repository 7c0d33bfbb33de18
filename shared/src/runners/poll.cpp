#include "shared/src/runners/poll.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace nubo::runners {

using core::json::ObjectWriter;
using core::json::Reader;

ClaimRequest ClaimRequest::read_json(Reader& r) { return {r.defaulted<std::vector<std::string>>("kinds")}; }

RunnerHeartbeat RunnerHeartbeat::read_json(Reader& r) {
    RunnerHeartbeat h;
    h.capabilities = r.defaulted<nlohmann::json>("capabilities");
    h.leases = r.defaulted<std::vector<Uuid>>("leases");
    h.disk_low = r.defaulted<bool>("disk_low");
    return h;
}

void RunnerHeartbeat::write_json(ObjectWriter& w) const {
    w.field("capabilities", capabilities).field("leases", leases).field("disk_low", disk_low);
}

RunnerPoll RunnerPoll::read_json(Reader& r) {
    RunnerPoll p;
    p.heartbeat = r.optional<RunnerHeartbeat>("heartbeat");
    p.kinds = r.defaulted<std::vector<std::string>>("kinds");
    p.shell = r.defaulted<bool>("shell");
    p.terminal = r.defaulted<bool>("terminal");
    p.views = r.defaulted<bool>("views");
    p.pr_checks = r.defaulted<bool>("pr_checks");
    return p;
}

void RunnerPoll::write_json(ObjectWriter& w) const {
    w.field("heartbeat", heartbeat)
        .field("kinds", kinds)
        .field("shell", shell)
        .field("terminal", terminal)
        .field("views", views)
        .field("pr_checks", pr_checks);
}

RunnerPolled RunnerPolled::read_json(Reader& r) {
    RunnerPolled p;
    p.status = r.required<std::string>("status");
    p.job = r.optional<RunnerJob>("job");
    p.shell = r.optional<nubo::shell::ShellJob>("shell");
    p.terminal = r.optional<nubo::terminal::TerminalJob>("terminal");
    p.pr_check = r.optional<RunnerPrCheck>("pr_check");
    p.retry = r.defaulted<bool>("retry");
    p.github_feed = r.optional<bool>("github_feed");
    p.screen = r.optional<bool>("screen");
    p.apps = r.optional<bool>("apps");
    p.clean_workspaces = r.optional<bool>("clean_workspaces");
    p.clean_caches = r.optional<bool>("clean_caches");
    return p;
}

void RunnerPolled::write_json(ObjectWriter& w) const {
    w.field("status", status).field("job", job).field("shell", shell).field("terminal", terminal);
    w.field_if_some("pr_check", pr_check);
    w.field("retry", retry);
    w.field_if_some("github_feed", github_feed).field_if_some("screen", screen).field_if_some("apps", apps);
    if (clean_workspaces.value_or(false)) w.field("clean_workspaces", true);
    if (clean_caches.value_or(false)) w.field("clean_caches", true);
}

RunnerStatus RunnerStatus::read_json(Reader& r) { return {r.required<std::string>("status")}; }

void RunnerStatus::write_json(ObjectWriter& w) const { w.field("status", status); }

LeaseBeat LeaseBeat::read_json(Reader& r) {
    LeaseBeat b;
    b.steer = r.defaulted<bool>("steer");
    b.delivered = r.defaulted<std::vector<Uuid>>("delivered");
    return b;
}

void LeaseBeat::write_json(ObjectWriter& w) const { w.field("steer", steer).field("delivered", delivered); }

LeaseSteers LeaseSteers::read_json(Reader& r) {
    LeaseSteers s;
    s.steers = r.defaulted<std::vector<nubo::steers::PendingSteer>>("steers");
    s.timeout_secs = r.optional<std::uint64_t>("timeout_secs");
    s.keys = r.optional<std::string>("keys");
    s.apps = r.optional<bool>("apps");
    return s;
}

void LeaseSteers::write_json(ObjectWriter& w) const {
    w.field("steers", steers);
    w.field_if_some("timeout_secs", timeout_secs).field_if_some("keys", keys).field_if_some("apps", apps);
}

}  // namespace nubo::runners
