// Quest updates by field: a map of field names to JSON values becomes one UPDATE of the owner's
// quest row, with a pull request, a time limit and options in the same transaction.
#include "core/db/session.hpp"
#include "shared/src/git_names/tracked_pr.hpp"
#include "shared/src/quests/options.hpp"
#include "shared/src/quests/task_db.hpp"
#include "shared/src/quests/time_limit.hpp"
#include "shared/src/runners/pr_urls.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace nubo::quests {

namespace {

// The only columns an update may write. The SET list is built from these constants alone, never
// from the caller's key, and every value is a bound parameter.
enum class Cast { none, real, uuid, jsonb, timestamptz };
struct Column {
    std::string_view name;
    Cast cast;
};
constexpr std::array<Column, 31> kColumns = {{
    {"title", Cast::none},
    {"description", Cast::none},
    {"repo", Cast::none},
    {"target_branch", Cast::none},
    {"status", Cast::none},
    {"priority", Cast::none},
    {"position", Cast::real},
    {"branch", Cast::none},
    {"plan_content", Cast::none},
    {"result_content", Cast::none},
    {"feedback", Cast::none},
    {"agent_session_id", Cast::none},
    {"error_message", Cast::none},
    {"cli", Cast::none},
    {"model", Cast::none},
    {"assignee_user_id", Cast::uuid},
    {"assigned_agent_id", Cast::uuid},
    {"planner_agent_id", Cast::uuid},
    {"implementer_agent_id", Cast::uuid},
    {"reviewer_agent_id", Cast::uuid},
    {"external_source", Cast::none},
    {"external_id", Cast::none},
    {"external_url", Cast::none},
    {"slack_channel", Cast::none},
    {"slack_thread_ts", Cast::none},
    {"kind", Cast::none},
    {"output_target", Cast::none},
    {"output_ref", Cast::none},
    {"not_before", Cast::timestamptz},
    {"orchestrator", Cast::jsonb},
    {"source", Cast::none},
}};

std::string_view suffix(Cast cast) {
    switch (cast) {
    case Cast::none: return "";
    case Cast::real: return "::real";
    case Cast::uuid: return "::uuid";
    case Cast::jsonb: return "::jsonb";
    case Cast::timestamptz: return "::timestamptz";
    }
    return "";
}

constexpr std::string_view kLockRepo = "SELECT repo FROM agent_tasks WHERE id = $1 AND user_id = $2 FOR UPDATE";
constexpr std::string_view kLockRepoShared = "SELECT repo FROM agent_tasks WHERE id = $1 FOR UPDATE";

const Column* column_named(std::string_view key) {
    for (const auto& c : kColumns)
        if (c.name == key) return &c;
    return nullptr;
}

struct Statement {
    std::string sql;
    core::db::Params params;
    bool empty = true;
};

// The SET clauses of the known keys, their parameters, then the id and, unless the workspace is
// shared, the owner.
Statement field_update(const nlohmann::json& updates, const Uuid& id, const Uuid& user, bool shared) {
    Statement st;
    std::string clauses;
    std::size_t n = 0;
    if (updates.is_object()) {
        for (const auto& [key, value] : updates.items()) {
            const Column* column = column_named(key);
            if (!column) continue;
            if (n > 0) clauses += ", ";
            clauses += fmt::format("\"{}\" = ${}{}", column->name, ++n, suffix(column->cast));
            // An empty text binds as NULL, so null and "" both clear the column.
            std::string text = value.is_null() ? "" : value.is_string() ? value.get<std::string>() : value.dump();
            st.params.add(text.empty() ? std::optional<std::string>{} : std::optional<std::string>(text));
        }
    }
    if (n == 0) return st;
    st.empty = false;
    st.params.add(id);
    if (shared) {
        st.sql = fmt::format("UPDATE agent_tasks SET {} WHERE id = ${}", clauses, n + 1);
        return st;
    }
    st.sql = fmt::format("UPDATE agent_tasks SET {} WHERE id = ${} AND user_id = ${}", clauses, n + 1, n + 2);
    st.params.add(user);
    return st;
}

struct PullRequest {
    std::string url;
    std::int32_t number = 0;
};

// Absent when neither key is there; otherwise both, a text and a whole number that fits.
std::expected<std::optional<PullRequest>, UpdateTaskError> pull_request(const nlohmann::json& updates) {
    if (!updates.is_object()) return std::nullopt;
    auto url = updates.find("pr_url");
    auto number = updates.find("pr_number");
    if (url == updates.end() && number == updates.end()) return std::nullopt;
    if (url == updates.end() || number == updates.end() || !url->is_string() || !number->is_number_integer())
        return std::unexpected(UpdateTaskError::InvalidPullRequest);
    bool fits = number->is_number_unsigned()
                    ? number->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
                    : number->get<std::int64_t>() >= 1 &&
                          number->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits || number->get<std::int64_t>() < 1) return std::unexpected(UpdateTaskError::InvalidPullRequest);
    return PullRequest{url->get<std::string>(), static_cast<std::int32_t>(number->get<std::int64_t>())};
}

// The time limit (in seconds, none to clear) unless it is kept, then the options; false when the
// options are refused.
Result<bool> write_settings_in(core::db::Session& s, const Uuid& id, TimeLimitChange::Kind limit,
                               const std::optional<std::int32_t>& secs, const std::optional<ValidChoice>& choice) {
    if (limit != TimeLimitChange::Kind::keep) NUBO_TRY(set_task_time_limit_in(s, id, secs));
    if (!choice) return true;
    auto applied = NUBO_TRY(set_quest_options_in(s, id, *choice));
    return applied.has_value();
}

}  // namespace

Result<void> set_task_settings_in(core::db::Session& s, const Uuid& id, const TimeLimitChange& limit,
                                  const std::optional<ValidChoice>& choice) {
    std::optional<std::int32_t> secs;
    if (limit.kind == TimeLimitChange::Kind::set) secs = NUBO_TRY(task_time_limit_secs(limit.minutes));
    if (!NUBO_TRY(write_settings_in(s, id, limit.kind, secs, choice)))
        return fail(Error::refusal(std::string(text_of(UpdateTaskError::InvalidSettings))));
    return {};
}

bool names_a_change(const nlohmann::json& updates) {
    if (!updates.is_object()) return false;
    for (const auto& [key, value] : updates.items())
        if (column_named(key) || key == "pr_url" || key == "pr_number") return true;
    return false;
}

core::Task<Result<UpdateOutcome>> Database::update_task(Uuid id, Uuid user, nlohmann::json updates) const {
    co_return co_await update_task_with_settings(id, user, std::move(updates), TimeLimitChange::keep(), std::nullopt);
}

core::Task<Result<UpdateOutcome>> Database::update_task_with_settings(Uuid id, Uuid user, nlohmann::json updates,
                                                                      TimeLimitChange limit,
                                                                      std::optional<ValidChoice> choice) const {
    auto statement = field_update(updates, id, user, shared_workspace_);
    auto pr = pull_request(updates);
    if (!pr) co_return UpdateOutcome(std::unexpected(pr.error()));
    std::optional<std::int32_t> secs;
    if (limit.kind == TimeLimitChange::Kind::set) {
        auto checked = task_time_limit_secs(limit.minutes);
        if (!checked) co_return UpdateOutcome(std::unexpected(UpdateTaskError::InvalidSettings));
        secs = *checked;
    }
    if (choice && choice->is_empty()) choice.reset();
    bool settings = *pr || limit.kind != TimeLimitChange::Kind::keep || choice;
    if (statement.empty && !settings) co_return UpdateOutcome(0);
    if (!settings) {
        auto simple = [&](core::db::Conn& c) { return c.exec(statement.sql, statement.params); };
        auto count = co_await pool_.with(simple);
        if (!count) co_return std::unexpected(std::move(count).error());
        co_return UpdateOutcome(*count);
    }
    // A refusal met inside the transaction rolls it back through an error and is told apart here.
    std::optional<UpdateTaskError> refused;
    auto full = [&](core::db::Tx& tx) -> Result<std::uint64_t> {
        auto row = NUBO_TRY(shared_workspace_ ? tx.query_opt(kLockRepoShared, id) : tx.query_opt(kLockRepo, id, user));
        if (!row) return std::uint64_t{0};
        auto refuse = [&](UpdateTaskError e) {
            refused = e;
            return fail(std::string(text_of(e)));
        };
        if (*pr) {
            std::optional<std::string> repo = row->get_opt<std::string>("repo");
            if (auto given = updates.find("repo"); given != updates.end())
                repo = given->is_string() ? std::optional<std::string>(given->get<std::string>()) : std::nullopt;
            auto name = repo ? git_names::github_repo(*repo) : Result<std::string>(fail("no repository"));
            if (!name || !runners::pr_url_matches((*pr)->url, *name, (*pr)->number))
                return refuse(UpdateTaskError::InvalidPullRequest);
        }
        std::uint64_t count = 1;
        if (!statement.empty) count = NUBO_TRY(tx.exec(statement.sql, statement.params));
        if (*pr && !NUBO_TRY(set_pr_in(tx, id, (*pr)->url, (*pr)->number, false)))
            return refuse(UpdateTaskError::PullRequestConflict);
        if (!NUBO_TRY(write_settings_in(tx, id, limit.kind, secs, choice))) return refuse(UpdateTaskError::InvalidSettings);
        return count;
    };
    auto done = co_await pool_.transact(full);
    if (refused) co_return UpdateOutcome(std::unexpected(*refused));
    if (!done) co_return std::unexpected(std::move(done).error());
    co_return UpdateOutcome(*done);
}

}  // namespace nubo::quests
