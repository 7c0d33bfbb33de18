#include "shared/src/quests/task.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace nubo::quests {

namespace {

constexpr std::string_view kGetTask = "SELECT * FROM agent_tasks WHERE id = $1";

constexpr std::array<std::string_view, 6> kOutputTargets = {"pr",           "linear_comment", "linear_doc",
                                                            "slack_message", "notification",   "none"};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool word_char(char c) { return ascii_alpha(c) || ascii_digit(c) || c == '-'; }

// Pieces between characters that are not ASCII letters, digits or "-", empty ones included.
void split_words(std::string_view text, std::vector<std::string_view>& out) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || !word_char(text[i])) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
}

bool is_issue_key(std::string_view word, bool first_word) {
    auto dash = word.find('-');
    if (dash == std::string_view::npos) return false;
    auto prefix = word.substr(0, dash);
    auto number = word.substr(dash + 1);
    if (prefix.size() < 2 || number.size() < 2) return false;
    for (char c : prefix) {
        if (!ascii_alpha(c)) return false;
        if (!first_word && !(c >= 'A' && c <= 'Z')) return false;
    }
    for (char c : number)
        if (!ascii_digit(c)) return false;
    return true;
}

std::string slug(std::string_view text) {
    auto ascii = core::text::to_ascii(text);
    std::string out;
    bool gap = false;
    for (char c : ascii) {
        if (ascii_alpha(c) || ascii_digit(c)) {
            if (gap && !out.empty()) out += '-';
            gap = false;
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else {
            gap = true;
        }
    }
    return out;
}

}  // namespace

AgentTask AgentTask::from_row(const core::db::Row& row) {
    AgentTask t;
    t.id = row.get<Uuid>("id");
    t.user_id = row.get<Uuid>("user_id");
    t.assignee_user_id = row.get_opt<Uuid>("assignee_user_id");
    t.title = row.get<std::string>("title");
    t.description = row.get_opt<std::string>("description");
    t.repo = row.get_opt<std::string>("repo");
    t.kind = row.get<std::string>("kind");
    t.output_target = row.get_opt<std::string>("output_target");
    t.output_ref = row.get_opt<std::string>("output_ref");
    t.source = row.get_opt<std::string>("source");
    t.parent_task_id = row.get_opt<Uuid>("parent_task_id");
    t.target_branch = row.get_opt<std::string>("target_branch");
    t.status = row.get<std::string>("status");
    t.priority = row.get<std::string>("priority");
    t.position = static_cast<float>(row.get<double>("position"));
    t.branch = row.get_opt<std::string>("branch");
    t.pr_url = row.get_opt<std::string>("pr_url");
    t.pr_number = row.get_opt<std::int32_t>("pr_number");
    t.plan_content = row.get_opt<std::string>("plan_content");
    t.result_content = row.get_opt<std::string>("result_content");
    t.feedback = row.get_opt<std::string>("feedback");
    t.not_before = row.get_opt<Timestamp>("not_before");
    t.agent_session_id = row.get_opt<std::string>("agent_session_id");
    t.error_message = row.get_opt<std::string>("error_message");
    t.cli = row.get_opt<std::string>("cli");
    t.model = row.get_opt<std::string>("model");
    t.task_number = row.get_opt<std::int32_t>("task_number");
    t.cost_usd = row.get<double>("cost_usd");
    t.external_source = row.get_opt<std::string>("external_source");
    t.external_id = row.get_opt<std::string>("external_id");
    t.external_url = row.get_opt<std::string>("external_url");
    t.slack_channel = row.get_opt<std::string>("slack_channel");
    t.slack_thread_ts = row.get_opt<std::string>("slack_thread_ts");
    t.assigned_agent_id = row.get_opt<Uuid>("assigned_agent_id");
    t.planner_agent_id = row.get_opt<Uuid>("planner_agent_id");
    t.implementer_agent_id = row.get_opt<Uuid>("implementer_agent_id");
    t.reviewer_agent_id = row.get_opt<Uuid>("reviewer_agent_id");
    t.orchestrator = row.get_opt<nlohmann::json>("orchestrator");
    t.policy_matches = row.get_opt<nlohmann::json>("policy_matches");
    t.created_at = row.get_opt<Timestamp>("created_at");
    t.updated_at = row.get_opt<Timestamp>("updated_at");
    t.started_at = row.get_opt<Timestamp>("started_at");
    t.completed_at = row.get_opt<Timestamp>("completed_at");
    t.time_limit_secs = row.get_if_selected<std::int32_t>("time_limit_secs");
    t.org_id = row.get_if_selected<Uuid>("org_id");
    t.past_prs = row.get_if_selected<nlohmann::json>("past_prs");
    return t;
}

void AgentTask::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("user_id", user_id)
        .field("assignee_user_id", assignee_user_id)
        .field("title", title)
        .field("description", description)
        .field("repo", repo)
        .field("kind", kind)
        .field("output_target", output_target)
        .field("output_ref", output_ref)
        .field("source", source)
        .field("parent_task_id", parent_task_id)
        .field("target_branch", target_branch)
        .field("status", status)
        .field("priority", priority)
        .field("position", position)
        .field("branch", branch)
        .field("pr_url", pr_url)
        .field("pr_number", pr_number)
        .field("plan_content", plan_content)
        .field("result_content", result_content)
        .field("feedback", feedback)
        .field("not_before", not_before)
        .field("agent_session_id", agent_session_id)
        .field("error_message", error_message)
        .field("cli", cli)
        .field("model", model)
        .field("task_number", task_number)
        .field("cost_usd", cost_usd)
        .field("external_source", external_source)
        .field("external_id", external_id)
        .field("external_url", external_url)
        .field("slack_channel", slack_channel)
        .field("slack_thread_ts", slack_thread_ts)
        .field("assigned_agent_id", assigned_agent_id)
        .field("planner_agent_id", planner_agent_id)
        .field("implementer_agent_id", implementer_agent_id)
        .field("reviewer_agent_id", reviewer_agent_id)
        .field("orchestrator", orchestrator)
        .field("policy_matches", policy_matches)
        .field("created_at", created_at)
        .field("updated_at", updated_at)
        .field("started_at", started_at)
        .field("completed_at", completed_at)
        .field("time_limit_secs", time_limit_secs)
        .field("org_id", org_id)
        .field("past_prs", past_prs);
}

std::string AgentTask::to_json() const { return core::json::to_text(*this); }

std::string AgentTask::agent_branch_name() const {
    std::vector<std::string_view> words;
    split_words(title, words);
    if (description) split_words(*description, words);
    std::optional<std::string_view> key;
    for (std::size_t i = 0; i < words.size() && !key; ++i)
        if (is_issue_key(words[i], i == 0)) key = words[i];
    std::string base = title;
    if (key) core::text::replace_all(base, *key, " ");
    auto full = slug(base);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    std::string_view s = full;
    while (start <= s.size() && !s.empty()) {
        auto at = s.find('-', start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    std::size_t first = 0;
    while (first < parts.size() && parts[first] == "retry") ++first;
    std::string short_name;
    for (std::size_t i = first; i < parts.size() && i < first + 5; ++i) {
        if (!short_name.empty()) short_name += '-';
        short_name += parts[i];
    }
    auto id8 = core::to_string(id).substr(0, 8);
    if (key) {
        auto lowered = core::text::lower_ascii(*key);
        return short_name.empty() ? lowered : lowered + "/" + short_name;
    }
    return short_name.empty() ? "task-" + id8 : short_name + "-" + id8;
}

std::optional<std::string> pr_url_of(const std::optional<AgentTask>& quest) {
    if (!quest) return std::nullopt;
    return quest->pr_url;
}

std::string_view as_str(TaskOutputTarget target) { return kOutputTargets[static_cast<std::size_t>(target)]; }

std::optional<TaskOutputTarget> parse_output_target(std::string_view text) {
    for (std::size_t i = 0; i < kOutputTargets.size(); ++i)
        if (kOutputTargets[i] == text) return static_cast<TaskOutputTarget>(i);
    return std::nullopt;
}

RepoProfile RepoProfile::from_row(const core::db::Row& row) {
    RepoProfile p;
    p.id = row.get<Uuid>("id");
    p.user_id = row.get<Uuid>("user_id");
    p.repo = row.get<std::string>("repo");
    p.branch = row.get<std::string>("branch");
    p.status = row.get<std::string>("status");
    p.summary = row.get_opt<std::string>("summary");
    p.profile_json = row.get_opt<nlohmann::json>("profile_json");
    p.last_onboarded_at = row.get_opt<Timestamp>("last_onboarded_at");
    p.last_commit_sha = row.get_opt<std::string>("last_commit_sha");
    p.error_message = row.get_opt<std::string>("error_message");
    p.cost_usd = row.get<double>("cost_usd");
    p.sync_issues = row.get<bool>("sync_issues");
    p.webhook_status = row.get<std::string>("webhook_status");
    p.webhook_error = row.get_opt<std::string>("webhook_error");
    p.webhook_url = row.get_opt<std::string>("webhook_url");
    p.review_prs = row.get<bool>("review_prs");
    p.review_agent_id = row.get_opt<Uuid>("review_agent_id");
    p.created_at = row.get_opt<Timestamp>("created_at");
    p.updated_at = row.get_opt<Timestamp>("updated_at");
    return p;
}

Result<std::optional<AgentTask>> get_task_in(core::db::Session& s, const Uuid& id) {
    auto row = NUBO_TRY(s.query_opt(kGetTask, id));
    if (!row) return std::optional<AgentTask>{};
    return std::optional<AgentTask>(AgentTask::from_row(*row));
}

}  // namespace nubo::quests
