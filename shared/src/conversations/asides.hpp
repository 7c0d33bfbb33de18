#pragma once
// Asides: an agent answers one question in a side conversation of its own (a session of role
// "aside" with one run of kind "aside"), beside its main conversation. As a rule the aside forks
// the main session so that the agent answers from its memory; on another back-end it starts
// without that memory, from written hand-off notes.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/conversations/aside_choice.hpp"
#include "shared/src/runs/runs.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::conversations {

// Every aside run has this time limit.
inline constexpr std::int32_t kAsideTimeoutSecs = 600;

// The refusal when the agent has nothing to fork yet.
inline constexpr std::string_view kNoMemoryYet = "this agent has no memory yet; message them first";

// Opens the aside and queues its run, in the caller's transaction. `asked_by` is stored as the
// session's asked_by, with "question" set when it is an object; its "name" (else "someone"),
// "user_id" (the question is then recorded as that person's message) and "spoken" are read.
// With `fork_if_able` the choice is not looked at: a main session on claude or omp is forked,
// any other runs the aside on claude with sonnet. A given `prompt` replaces the built one.
// Refusals: no active main session, or nothing to fork, kNoMemoryYet; another back-end without a
// model, "pick a model for <cli>".
Result<runs::SessionRun> open_aside_in(core::db::Session& s, const Uuid& agent, const std::optional<std::string>& prompt,
                                       nlohmann::json asked_by, const std::string& question,
                                       const AsideChoice& choice, bool fork_if_able);
// open_aside_in, forking where it can exactly when a prompt is given.
Result<runs::SessionRun> start_aside_with_in(core::db::Session& s, const Uuid& agent,
                                             const std::optional<std::string>& prompt, nlohmann::json asked_by,
                                             const std::string& question, const AsideChoice& choice);
// An aside with the prompt built from the question.
Result<runs::SessionRun> start_aside_in(core::db::Session& s, const Uuid& agent, nlohmann::json asked_by,
                                        const std::string& question, const AsideChoice& choice);

// The refusal of a back-end chosen without a model, for side conversations and direct threads.
Error pick_a_model_for(std::string_view cli);

}  // namespace nubo::conversations
