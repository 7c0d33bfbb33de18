#include "agent/src/world/runner_server/job_parts.hpp"

#include "agent/src/world/prompts/report.hpp"
#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/cleanup/folders.hpp"
#include "shared/src/environment/secret_refs.hpp"
#include "shared/src/git_names/tracked_pr.hpp"
#include "shared/src/kit/secrets.hpp"
#include "shared/src/omp_config/omp_config.hpp"
#include "shared/src/quests/task.hpp"
#include "shared/src/runs/sessions.hpp"

namespace nubo::runner_server {

namespace {

// The newest started writer of the folder this session shares with the quest's other sessions.
const std::string& latest_writer_sql() {
    static const std::string sql =
        "SELECT r.id AS run_id, r.kind, r.session_id FROM session_runs r "
        "JOIN agent_sessions held ON held.id = r.session_id JOIN agent_sessions s ON s.id = $1 "
        "WHERE r.kind IN ('task', 'followup') AND r.started_at IS NOT NULL AND " +
        cleanup::shares_folder_sql("held", "s") + " ORDER BY r.started_at DESC, r.id DESC LIMIT 1";
    return sql;
}

std::string short_id(const Uuid& id) { return core::to_string(id).substr(0, 8); }

Result<std::optional<std::string>> other_writer_in(core::db::Session& s, const runs::AgentSession& session) {
    if (session.role != "task" || !session.working_dir || core::text::is_blank(*session.working_dir))
        return std::optional<std::string>{};
    auto row = NUBO_TRY(s.query_opt(latest_writer_sql(), session.id));
    if (!row || row->get<Uuid>("session_id") == session.id) return std::optional<std::string>{};
    auto what = row->get<std::string>("kind") == "followup" ? "a follow-up" : "a task run";
    return std::optional<std::string>(std::string(what) + " (" + short_id(row->get<Uuid>("run_id")) +
                                      ") of another session of this quest (" +
                                      short_id(row->get<Uuid>("session_id")) + ")");
}

std::optional<std::int64_t> stacked_onto(core::db::Session& s, const quests::AgentTask& quest) {
    if (!quest.parent_task_id || !quest.repo) return std::nullopt;
    auto parent = quests::get_task_in(s, *quest.parent_task_id);
    if (!parent || !*parent || !(*parent)->pr_url) return std::nullopt;
    auto pr = git_names::TrackedPr::parse(*(*parent)->pr_url);
    if (!pr || core::text::lower_ascii(pr->repo) != core::text::lower_ascii(*quest.repo)) return std::nullopt;
    return pr->number;
}

}  // namespace

Result<std::optional<runners::RunnerPublish>> publish_payload_in(core::db::Session& s, const std::string& kind,
                                                                 const std::optional<quests::AgentTask>& quest,
                                                                 const runs::AgentSession& session) {
    using Out = std::optional<runners::RunnerPublish>;
    if (kind == "publish") {
        if (!quest) return std::unexpected(Error("publish run has no task"));
    } else if (kind != "followup" || !quest || !quest->pr_url) {
        return Out{};
    }
    auto report = prompts::stored_report(session.summary).value_or(prompts::Report{});
    if (!quest->repo) return std::unexpected(Error("publish task has no repository"));
    runners::RunnerPublish out;
    out.repo = *quest->repo;
    if (auto reported = report.reported_pr(out.repo)) out.reported_pr_number = reported->second;
    out.pr_url = quest->pr_url;
    if (quest->pr_url)
        if (auto pr = git_names::TrackedPr::parse(*quest->pr_url)) out.pr_number = pr->number;
    out.branch = quest->agent_branch_name();
    out.recovery_branch = quest->branch;
    out.base_branch = quest->target_branch.value_or("main");
    out.commit_message = report.commit_message.value_or("feat: " + quest->title);
    out.pr_title = report.pr_title.value_or(quest->title);
    out.pr_body = report.pr_body ? *report.pr_body : report.summary.value_or("");
    // The parent's pull request is stacked onto only when it lives in the same repository.
    out.stack_onto_pr = stacked_onto(s, *quest);
    out.other_writer = NUBO_TRY(other_writer_in(s, session));
    if (kind == "followup") {
        auto pr = git_names::TrackedPr::parse(*quest->pr_url);
        if (!pr) return std::unexpected(Error("follow-up task has an invalid pull request"));
        out.repo = std::string(pr->repo);
        out.pr_number = pr->number;
    }
    return Out(std::move(out));
}

Result<std::optional<OmpConfig>> resolved_omp_config_in(core::db::Session& s, const std::string& kind,
                                                        const std::string& backend, const Uuid& agent) {
    if (kind == "publish" || backend != "omp") return std::optional<OmpConfig>{};
    auto text = NUBO_TRY(omp_config::omp_config_in(s, agent));
    if (!text) return std::optional<OmpConfig>{};
    auto names = NUBO_TRY(omp_config::secret_names(*text));
    // Granted keys stay references in the job (their values travel apart, by name); a provider that
    // needs a key that is not granted is left out.
    std::map<std::string, std::string> available;
    if (!names.empty()) {
        auto keys = NUBO_TRY(kit::keys_for_agent_in(s, agent));
        for (const auto& name : names)
            if (keys.values.contains(name))
                available[name] = std::string(environment::kSecretMarker) + name + "}";
    }
    auto resolved = NUBO_TRY(omp_config::resolve_available(*text, available));
    if (!resolved.missing.empty()) {
        std::string missing;
        for (const auto& name : resolved.missing) missing += (missing.empty() ? "" : ", ") + name;
        core::log::warn("nubo_shared::omp_config", omp_config::kProvidersSkipped,
                        {{"agent_id", core::to_string(agent)}, {"missing", missing}});
    }
    OmpConfig out{.text = std::move(resolved.text)};
    for (const auto& [name, placeholder] : available) out.secrets.push_back(name);
    return std::optional<OmpConfig>(std::move(out));
}

}  // namespace nubo::runner_server
