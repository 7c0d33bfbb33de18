// The records a runner and the server send each other, and the frames of terminal sockets: every
// reader takes any text without failing hard, and whatever one reads, its writing reads back to
// the same writing (the completion hash depends on that). The bodies that manage devices and
// agent placement read or are refused.
#include "shared/src/command_rules/records.hpp"
#include "shared/src/feeds/slack.hpp"
#include "shared/src/github_feed/record.hpp"
#include "shared/src/pr_actions/pr_actions.hpp"
#include "shared/src/runners/closed_task.hpp"
#include "shared/src/runners/completion.hpp"
#include "shared/src/runners/disk_notice.hpp"
#include "shared/src/runners/events.hpp"
#include "shared/src/runners/moves.hpp"
#include "shared/src/runners/placement.hpp"
#include "shared/src/runners/poll.hpp"
#include "shared/src/runners/pr_checks.hpp"
#include "shared/src/runners/registry.hpp"
#include "shared/src/setup_scan/scan_request.hpp"
#include "shared/src/shell/shell.hpp"
#include "shared/src/terminal/terminal.hpp"

#include "core/json/parse.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class T>
void writes_back(const nubo::core::json::Document& doc) {
    auto record = nubo::core::json::read<T>(doc);
    if (!record) return;
    auto text = nubo::core::json::to_text(*record);
    auto again = nubo::core::json::read<T>(text);
    if (!again || nubo::core::json::to_text(*again) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = core::json::parse(text);
    if (!doc) return 0;
    writes_back<runners::RunnerJob>(*doc);
    writes_back<runners::RunnerPoll>(*doc);
    writes_back<runners::RunnerPolled>(*doc);
    writes_back<runners::LeaseBeat>(*doc);
    writes_back<runners::LeaseSteers>(*doc);
    writes_back<runners::ClosedTask>(*doc);
    writes_back<runners::ClosedTasks>(*doc);
    writes_back<runners::RunnerStatus>(*doc);
    writes_back<command_rules::Policy>(*doc);
    writes_back<pr_actions::ActionJob>(*doc);
    writes_back<setup_scan::ScanRequest>(*doc);
    writes_back<runners::RunnerEvents>(*doc);
    writes_back<runners::AgentMove>(*doc);
    // The bodies people send to manage devices and placement are only read.
    (void)core::json::read<runners::CreateRunner>(*doc);
    (void)core::json::read<runners::UpdateRunner>(*doc);
    (void)core::json::read<runners::AssignRunner>(*doc);
    (void)core::json::read<runners::HandoffRunner>(*doc);
    (void)core::json::read<runners::ClaimRequest>(*doc);
    writes_back<runners::RunnerCompletion>(*doc);
    writes_back<runners::ToolTiming>(*doc);
    writes_back<runners::DiskNotice>(*doc);
    writes_back<runners::RunnerPrCheckResult>(*doc);
    writes_back<terminal::TermFrame>(*doc);
    writes_back<terminal::TerminalJob>(*doc);
    writes_back<shell::ShellFinish>(*doc);
    writes_back<shell::ShellOutput>(*doc);
    // What a device reports of its person: read, checked and turned into event payloads.
    static const auto owner = *core::parse_uuid("00000000-0000-4000-8000-000000000001");
    if (auto github = core::json::read<github_feed::GithubBatch>(*doc))
        for (const auto& n : github->notifications)
            if (!n.validate()) (void)n.payload(owner), (void)n.event_type();
    if (auto slack = core::json::read<feeds::SlackBatch>(*doc))
        for (const auto& n : slack->notifications)
            if (!n.validate()) (void)n.payload(owner);
    (void)core::json::read<runners::WorkspaceTasks>(*doc);
    writes_back<github_feed::GithubRecorded>(*doc);
    if (auto item = github_feed::GithubNotification::from_api(doc->value())) (void)item->to_json().dump();
    return 0;
}
