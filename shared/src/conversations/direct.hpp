#pragma once
// Direct threads: an agent works for its owner in one of the owner's shared folders on one of
// the owner's Macs, in a session of role "direct" pinned to that device, outside its main
// conversation. Each message to the thread is one queued run of kind "direct".
#include "core/error.hpp"
#include "core/runtime.hpp"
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

namespace nubo::world {
class WorldStore;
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
// "pick a model for <cli>"; both: both. A model that is not a valid model name is refused ("that
// model name is not valid") before anything is written. No such agent is an error.
Result<runs::AgentSession> start_direct_in(core::db::Session& s, const NewDirect& direct);

// Queues a message of a direct session as its next run and makes the session active. Refuses
// "session not found" and "archived sessions cannot receive messages".
Result<runs::SessionRun> queue_direct_in(core::db::Session& s, const runs::AgentSession& session,
                                         const std::string& text, bool interrupt);

// A message into a task or review session: a "followup" run whose prompt names the sender, holds
// the message and ends with the instruction the session's plan and quest state call for; a direct
// session's message goes to queue_direct_in. Refuses, with the sentence for the sender, every
// message the session cannot take now. A failed task session is reopened with its quest, and a
// waiting plan moves on: sent back for changes, or approved when plan first is off and nothing
// runs. What must be told after the commit is in `after`.
struct Followup {
    enum class After { nothing, plan_skipped, plan_sent_back };
    runs::SessionRun run{};
    After after = After::nothing;
};
Result<Followup> start_followup_in(core::db::Session& s, const runs::AgentSession& session, const std::string& text,
                                   const std::string& from, bool interrupt);
// Tells what the follow-up changed of the session's plan: the skipped approval, or the plan cards
// answered "Sent back for changes." and the agent's waiting presence ended.
Result<void> announce_followup_in(core::db::Session& s, const Followup& followup);
// The follow-up in one transaction, then its announcement; a failed announcement is logged, since
// the run is queued and the sender must not send again.
core::Task<Result<runs::SessionRun>> start_followup(const world::WorldStore& store, runs::AgentSession session,
                                                    std::string text, std::string from, bool interrupt);

}  // namespace nubo::conversations
