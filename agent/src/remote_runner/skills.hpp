#pragma once
// What a job's back-end is given beside its own work: the tool servers (the job's own, the
// person's Slack capture for private jobs, and the world's tools through the runner), and the
// skills block in its prompt, once per session.
#include "core/error.hpp"
#include "shared/src/context/sent_context.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::runners {
struct RunnerJob;
}

namespace nubo::remote_runner {

// followup, turn, task and quick jobs reach the world's tools; an aside only with world_tools.
bool exposes_world_tools(std::string_view kind, bool world_tools);

// Whether a tool server definition is the Slack capture server: its command or one of its
// arguments ends in "slack_mcp.py".
bool is_slack_capture_server(const nlohmann::json& definition);

// The job's tool-server map, name -> definition: its own servers; for private followup, quick,
// turn and task jobs the Slack capture server (configured afresh, under the job's name for it or
// as "slack"), for all others none; and the "world" entry that relays through the runner's tool
// socket when the job gets the world's tools.
Result<nlohmann::json> runner_mcp_servers(const runners::RunnerJob& job, const std::filesystem::path& root);

// The prompt with "[skills]" and one "- <path>" line per skill file (and, with a memory folder,
// where durable notes go) after a blank line, when the session has not had this block yet; the
// record remembers it. "/compact" stays as it is.
std::string prompt_with_skills(std::string prompt, const std::vector<std::filesystem::path>& skills,
                               const std::optional<std::filesystem::path>& memory, context::SentContext& sent);

}  // namespace nubo::remote_runner
