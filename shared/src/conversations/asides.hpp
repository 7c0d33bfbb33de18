#pragma once
// Asides: an agent answers one question in a side conversation of its own (a session of role
// "aside" with one run of kind "aside"), beside its main conversation. As a rule the aside forks
// the main session so that the agent answers from its memory; on another back-end it starts
// without that memory, from written hand-off notes.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/conversations/aside_choice.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/runs/runs.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The workspace key of a quest room's answer aside: "room-answers/<session>".
std::string room_answer_workspace(const Uuid& session);

// A lean aside: a short job on the side (grading, an unstaffed character, a quest-room answer)
// that runs without the world's tools and without the agent's memory (no fork_from, an empty usage
// baseline), on a fixed pair: omp keeps omp and its model; claude gives claude with sonnet, or
// with the main model for a room answer; any other back-end gives claude with sonnet. A room
// answer works in its own room-answers folder. asked_by gets "lean": true when it is an object.
// Refuses "your main agent has not started yet; say hello to it first".
Result<runs::SessionRun> start_lean_aside_with_in(core::db::Session& s, const Uuid& agent, const std::string& prompt,
                                                  nlohmann::json asked_by, bool room_answer);
Result<runs::SessionRun> start_lean_aside_in(core::db::Session& s, const Uuid& agent, const std::string& prompt,
                                             nlohmann::json asked_by);

// An aside for a guest or a lean aside runs without tools: asked_by's "guest" or "lean" is JSON true.
bool toolless_aside(const std::optional<nlohmann::json>& asked_by);

// The recent conversation a guest's aside is shown, one "name: body" line per message: the person
// it serves by `person`, anyone else as "You". Leaves out the message that asked for the aside
// (the request's "message_id") and messages of asides.
std::vector<std::string> guest_history_lines(const std::vector<messages::AgentMessage>& messages,
                                             const nlohmann::json& request, std::string_view person);

}  // namespace nubo::conversations
