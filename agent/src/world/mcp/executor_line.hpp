#pragma once
// One line of an agent's list of its executor sessions (its quests' task and review sessions).
#include "core/uuid.hpp"
#include "shared/src/runs/sessions.hpp"

#include <string>
#include <vector>

namespace nubo::mcp {

// A question a helper asked in the session's quest room and nobody settled yet.
struct OpenQuestion {
    Uuid id{};
    std::string text{};
};

// "- {id} {role} on {back-end} {model} [{status}{note}] {quest}{ :: summary}" and a line per open
// question; the note says the session waits for disk space, or works.
std::string executor_line(const runs::SessionBrief& brief, bool waiting_for_disk,
                          const std::vector<OpenQuestion>& questions);

}  // namespace nubo::mcp
