#pragma once
// How each run's context was prepared (its path and note), the line that tells people about it,
// and the facts of a run that a restart in a fresh session needs.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::context_budget {

// The stored words of `context_path`; NULL is the ordinary way.
enum class ContextPath {
    native,      // the back-end compacted its session before this request
    checkpoint,  // the work went on in a fresh session from a checkpoint before this request
    recovery,    // a fresh session that goes on after running out of context
};
std::string_view text_of(ContextPath path);

// Replaces the run's path and merges the note's top-level keys over its stored note.
Result<void> mark_context_path_in(core::db::Session& s, const Uuid& run, ContextPath path, const nlohmann::json& note);

// The run's "Context: ..." line; none for a missing run or one whose context was not touched.
Result<std::optional<std::string>> run_context_in(core::db::Session& s, const Uuid& run);

struct RunFacts {
    Uuid id{};
    Uuid session_id{};
    Uuid agent_id{};
    std::optional<Uuid> task_id{};
    std::string kind{};
    std::string prompt{};
    std::optional<Uuid> fork_from{};
    std::optional<std::string> retry_cause{};
    Timestamp queued_at{};  // queue_at, else created_at
};

Result<std::optional<RunFacts>> run_facts_in(core::db::Session& s, const Uuid& run);

}  // namespace nubo::context_budget
