#pragma once
// Direct threads: an agent works for its owner in one of the owner's shared folders on one of
// the owner's Macs, in a session of role "direct" pinned to that device, outside its main
// conversation. Each message to the thread is one queued run of kind "direct".
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/conversations/aside_choice.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::conversations {

// A direct thread's title keeps this many characters of the folder's name.
inline constexpr std::size_t kDirectTitleChars = 80;

struct NewDirect {
    Uuid agent{};
    Uuid folder{};
    Uuid runner{};            // the device that shares the folder
    std::string folder_name{};
    nlohmann::json asked_by{};  // an object gets "folder": {id, name, runner_id}
    AsideChoice choice{};
};

// Opens the session. Neither back-end nor model chosen: the agent's pair; a model: the agent's
// back-end with it; a back-end: the agent's pair when it is the agent's own, else the refusal
// "pick a model for <cli>"; both: both. No such agent is an error.
Result<runs::AgentSession> start_direct_in(core::db::Session& s, const NewDirect& direct);

// Queues a message of a direct session as its next run and makes the session active. Refuses
// "session not found" and "archived sessions cannot receive messages".
Result<runs::SessionRun> queue_direct_in(core::db::Session& s, const runs::AgentSession& session,
                                         const std::string& text, bool interrupt);

// A message into a session outside the main conversation: a direct session's next run, or a
// "followup" run of a task or review session with the text as its prompt; the session becomes
// active. Refuses sessions that are archived, under review, or of another role.
Result<runs::SessionRun> start_followup_in(core::db::Session& s, const runs::AgentSession& session,
                                           const std::string& text, bool interrupt);

}  // namespace nubo::conversations
