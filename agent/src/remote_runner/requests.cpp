// The runner's requests beside the poll: the workspaces questions of the disk clearing, its disk
// notice, the pull-request check's result, the GitHub feed's uploads and a shell command's output
// and end.
#include "agent/src/remote_runner/api.hpp"

#include "shared/src/runners/closed_task.hpp"
#include "shared/src/runners/disk_notice.hpp"
#include "shared/src/runners/pr_checks.hpp"
#include "shared/src/shell/shell.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

namespace nubo::remote_runner {

namespace {

// The two texts of one request: the context of a transport failure and the label of a bad status.
struct Texts {
    std::string_view failed;  // "runner disk notice failed"
    std::string_view label;   // "runner disk notice"
};

core::Task<Result<core::http::ClientResponse>> post_json(const RunnerApi& api, std::string url, std::string json,
                                                         std::string_view failed) {
    auto answer = co_await send_json(api, std::move(json), api.post(std::move(url)));
    if (!answer) co_return std::unexpected(std::move(answer.error()).add_context(std::string(failed)));
    co_return answer;
}

// A request whose answer is only its status.
core::Task<Result<>> post_report(const RunnerApi& api, std::string url, std::string json, Texts texts) {
    auto answer = co_await post_json(api, std::move(url), std::move(json), texts.failed);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return ensure_success(answer->status, texts.label);
}

// A workspaces question and its answer.
core::Task<Result<runners::ClosedTasks>> ask_workspaces(const RunnerApi& api, std::string json, Texts texts) {
    auto answer = co_await post_json(api, api.runner_url("/workspaces"), std::move(json), texts.failed);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (auto ok = ensure_success(answer->status, texts.label); !ok) co_return std::unexpected(std::move(ok.error()));
    auto read = core::json::read<runners::ClosedTasks>(answer->body);
    if (!read) co_return std::unexpected(Error(read.error()));
    co_return std::move(*read);
}

}  // namespace

core::Task<Result<std::vector<runners::ClosedTask>>> RunnerApi::closed_tasks(const std::vector<Uuid>& tasks,
                                                                             bool pressure) const {
    core::json::ObjectWriter body;
    body.boolean("pressure", pressure).field("tasks", tasks);
    auto answer = co_await ask_workspaces(*this, body.finish(),
                                          {"runner workspaces request failed", "runner workspaces"});
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (!answer->entries.empty()) co_return std::move(answer->entries);
    std::vector<runners::ClosedTask> closed;
    closed.reserve(answer->closed.size());
    for (const auto& id : answer->closed) closed.push_back(runners::ClosedTask{id, "closed", std::nullopt});
    co_return closed;
}

core::Task<Result<std::vector<runners::PrefixMatch>>> RunnerApi::quest_prefixes(
    const std::vector<std::string>& prefixes) const {
    core::json::ObjectWriter body;
    body.field("prefixes", prefixes);
    auto answer = co_await ask_workspaces(*this, body.finish(),
                                          {"runner quest prefix request failed", "runner quest prefixes"});
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(answer->quests);
}

core::Task<Result<>> RunnerApi::disk_notice(const runners::DiskNotice& notice) const {
    return post_report(*this, runner_url("/disk"), core::json::to_text(notice),
                       {"runner disk notice failed", "runner disk notice"});
}

core::Task<Result<>> RunnerApi::pr_check_result(const runners::RunnerPrCheckResult& result) const {
    return post_report(*this, runner_url("/pr-checks"), core::json::to_text(result),
                       {"runner PR check failed", "runner PR check"});
}

core::Task<Result<core::http::ClientResponse>> RunnerApi::post_github(std::string json) const {
    return post_json(*this, runner_url("/github"), std::move(json), "GitHub feed upload failed");
}

core::Task<Result<bool>> RunnerApi::shell_output(const Uuid& shell, const shell::ShellOutput& output) const {
    auto answer = co_await post_json(*this, runner_url("/shell/" + core::to_string(shell) + "/output"),
                                     core::json::to_text(output), "shell output failed");
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 409) co_return true;
    if (auto ok = ensure_success(answer->status, "shell output"); !ok) co_return std::unexpected(std::move(ok.error()));
    auto said = nlohmann::json::parse(answer->body, nullptr, false);
    if (said.is_discarded()) co_return std::unexpected(Error("shell output answer is not JSON"));
    if (!said.is_object()) co_return false;
    auto cancel = said.find("cancel");
    co_return cancel != said.end() && cancel->is_boolean() && cancel->get<bool>();
}


}  // namespace nubo::remote_runner
