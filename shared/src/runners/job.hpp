#pragma once
// The envelope of one claimed run as the server hands it to a runner: the lease and run, the
// back-end and model to start, the prompt and workspace, tool servers, skills, keys, uploads and
// the switches that shape the run.
#include "core/uuid.hpp"
#include "shared/src/command_rules/records.hpp"
#include "shared/src/context/sent_context.hpp"
#include "shared/src/pr_actions/pr_actions.hpp"
#include "shared/src/setup_scan/scan_request.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nubo::runners {

struct RunnerWorkspace {
    std::string key{};  // relative to the runner's root, never absolute, never with ".."
    std::optional<std::string> repo{};
    std::optional<std::string> branch{};
    std::optional<std::string> base_branch{};
    bool create = false;

    static RunnerWorkspace read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const RunnerWorkspace&) const = default;
};

struct RunnerSkill {
    std::string name{};
    std::string body{};

    static RunnerSkill read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const RunnerSkill&) const = default;
};

// An upload sent with the job. Images and other files have the same form and one reader and
// writer, but stay apart as types: the job treats them differently.
template <class Kind>
struct RunnerUpload {
    Uuid id{};
    std::string name{};
    std::string mime_type{};
    std::string data_base64{};  // standard Base64 with padding

    static RunnerUpload read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const RunnerUpload&) const = default;
};
struct ImageKind;
struct FileKind;
using RunnerImage = RunnerUpload<ImageKind>;
using RunnerFile = RunnerUpload<FileKind>;
extern template struct RunnerUpload<ImageKind>;
extern template struct RunnerUpload<FileKind>;

struct RunnerPublish {
    std::string repo{};
    std::string branch{};
    std::optional<std::string> recovery_branch{};
    std::string base_branch{};
    std::string commit_message{};
    std::string pr_title{};
    std::string pr_body{};
    std::optional<std::string> pr_url{};
    std::optional<std::int64_t> pr_number{};
    std::optional<std::int64_t> reported_pr_number{};
    std::optional<std::int64_t> stack_onto_pr{};
    std::optional<std::string> other_writer{};  // left out when absent

    static RunnerPublish read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const RunnerPublish&) const = default;
};

struct RunnerJob {
    Uuid lease_id{};
    Uuid run_id{};
    Uuid session_id{};
    Uuid agent_id{};
    Uuid runner_id{};  // a runner refuses a job that names another runner
    std::string kind{};
    std::string cli{};
    std::string model{};
    std::string prompt{};
    std::optional<std::string> system_prompt{};
    RunnerWorkspace workspace{};
    std::optional<std::string> cli_session_id{};
    bool resume = false;
    bool fork = false;
    bool lean = false;
    std::uint32_t max_turns = 0;
    std::uint64_t timeout_secs = 0;
    std::optional<std::string> effort{};
    bool fast = false;
    std::string mcp_token{};  // the job's credential on the lease routes
    std::optional<Uuid> previous_run_id{};
    nlohmann::json mcp_servers{};  // null when none
    std::vector<RunnerSkill> skills{};
    std::map<std::string, std::string> environment{};
    std::optional<std::string> vertex_adc_path{};
    std::map<std::string, std::string> vault_refs{};
    std::map<std::string, std::string> provider_keys{};
    std::vector<RunnerImage> images{};
    std::vector<RunnerFile> files{};
    std::optional<RunnerPublish> publish{};
    std::optional<std::string> rewind_to{};
    std::optional<std::string> approval{};  // "auto", "full" or "read_only"
    bool is_private = false;                // "private"
    std::optional<std::vector<std::string>> live_sessions{};
    bool world_tools = false;
    bool room_answer = false;
    std::optional<std::string> omp_models{};
    std::vector<std::string> omp_secrets{};
    std::optional<nubo::command_rules::Policy> command_rules{};
    std::vector<std::string> approved_actions{};
    std::optional<Uuid> owner_id{};
    std::optional<std::string> keys_version{};
    bool metered = false;
    std::optional<nubo::setup_scan::ScanRequest> setup_scan{};
    context::SentContext context_sent{};
    std::optional<std::string> fresh_instructions{};
    std::optional<Uuid> task_id{};
    std::optional<pr_actions::ActionJob> pr_action{};
    bool compact_first = false;
    bool tool_timing = false;

    // Seventeen members required; unknown ones skipped.
    static RunnerJob read_json(core::json::Reader& r);
    // Every member in order, absent values as null, except nine left out when empty:
    // vertex_adc_path, setup_scan, fresh_instructions, task_id and pr_action when absent,
    // vault_refs and files when empty, compact_first and tool_timing when false.
    void write_json(core::json::ObjectWriter& w) const;

    bool operator==(const RunnerJob&) const = default;
};

}  // namespace nubo::runners
