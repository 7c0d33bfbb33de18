// The end of a shell command, reported once to the server.
#include "agent/src/remote_runner/api.hpp"

#include "shared/src/shell/shell.hpp"

#include "core/json/writer.hpp"

namespace nubo::remote_runner {

core::Task<Result<>> RunnerApi::shell_finish(const Uuid& shell_id, const shell::ShellFinish& finish) const {
    auto answer = co_await send_json(*this, core::json::to_text(finish),
                                     post(runner_url("/shell/" + core::to_string(shell_id) + "/finish")));
    if (!answer) co_return std::unexpected(std::move(answer.error()).add_context("shell finish failed"));
    if (answer->status == 409) co_return Result<>{};
    co_return ensure_success(answer->status, "shell finish");
}

}  // namespace nubo::remote_runner
