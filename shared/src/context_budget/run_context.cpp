#include "shared/src/context_budget/run_context.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/context_budget/context_budget.hpp"

#include <nlohmann/json.hpp>

namespace nubo::context_budget {

namespace {

using core::db::Session;

constexpr std::string_view kMark = R"sql(
    UPDATE session_runs SET context_path = $2, context_note = COALESCE(context_note, '{}'::jsonb) || $3
     WHERE id = $1)sql";

constexpr std::string_view kPathAndNote = "SELECT context_path, context_note FROM session_runs WHERE id = $1";

constexpr std::string_view kFacts = R"sql(
    SELECT id, session_id, agent_id, task_id, kind, prompt, fork_from, retry_cause,
           COALESCE(queue_at, created_at) AS queued_at
      FROM session_runs WHERE id = $1)sql";

}  // namespace

std::string_view text_of(ContextPath path) {
    switch (path) {
        case ContextPath::native: return "native";
        case ContextPath::checkpoint: return "checkpoint";
        case ContextPath::recovery: return "recovery";
    }
    return "recovery";
}

Result<void> mark_context_path_in(Session& s, const Uuid& run, ContextPath path, const nlohmann::json& note) {
    NUBO_TRY(s.exec(kMark, run, text_of(path), note));
    return {};
}

Result<std::optional<std::string>> run_context_in(Session& s, const Uuid& run) {
    auto row = NUBO_TRY(s.query_opt(kPathAndNote, run));
    if (!row) return std::nullopt;
    auto note = row->get_opt<nlohmann::json>("context_note").value_or(nlohmann::json());
    if (auto path = row->get_opt<std::string>("context_path")) return context_line(*path, note);
    if (note.is_object()) {
        auto by = note.find("recovered_by");
        if (by != note.end() && by->is_string())
            return "Context: it ran out of context and continues in run " +
                   std::string(core::text::first_chars(by->get_ref<const std::string&>(), 8)) + ".";
    }
    return std::nullopt;
}

Result<std::optional<RunFacts>> run_facts_in(Session& s, const Uuid& run) {
    auto row = NUBO_TRY(s.query_opt(kFacts, run));
    if (!row) return std::nullopt;
    RunFacts f;
    f.id = row->get<Uuid>("id");
    f.session_id = row->get<Uuid>("session_id");
    f.agent_id = row->get<Uuid>("agent_id");
    f.task_id = row->get_opt<Uuid>("task_id");
    f.kind = row->get<std::string>("kind");
    f.prompt = row->get<std::string>("prompt");
    f.fork_from = row->get_opt<Uuid>("fork_from");
    f.retry_cause = row->get_opt<std::string>("retry_cause");
    f.queued_at = row->get<Timestamp>("queued_at");
    return f;
}

}  // namespace nubo::context_budget
