#pragma once
// Picking a quest back up in its own task session: decided and queued in one transaction, with
// the owner's clarification answer that asked for it carried through, or a preview of the same
// decision that writes nothing.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/quests/resume.hpp"

#include <optional>
#include <string>

namespace nubo::world {
class WorldStore;
}

namespace nubo::conversations {

struct ResumeRequest {
    Uuid agent{};
    Uuid quest{};
    std::optional<std::string> note{};
    std::string from{};
    std::string prompt{};                    // the new run's prompt (resume_prompt)
    std::optional<inbox::InboxItem> item{};  // the clarification continuation this resume carries out
};

// A refusal of the decision, or a carried item that no longer fits ("quest changed after the
// clarification answer", after the item is closed), is an error; the other outcomes are values.
core::Task<Result<quests::TaskResume>> resume_task_session_with_continuation(const world::WorldStore& store,
                                                                             ResumeRequest request);

// What a resume would do now, without locks or writes.
core::Task<Result<quests::ResumePlan>> resume_preview(const world::WorldStore& store, Uuid agent, Uuid quest);

}  // namespace nubo::conversations
