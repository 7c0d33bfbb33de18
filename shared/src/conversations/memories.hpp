#pragma once
// What a side mind or a restarted mind of an agent starts from instead of the main conversation:
// the hand-off of its recent quests, and the replayed part of a rewound conversation.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/runs/runs.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::agents {
struct WorldAgent;
}

namespace nubo::conversations {

// The lead-in, " Your recent quests:", then one line per quest assigned to the agent, most
// recently updated first, at most ten: "- [status] title" and " :: " with the first 300
// characters of its result when it has one.
Result<std::string> handoff_memory_in(core::db::Session& s, std::string_view lead, const Uuid& agent);

// What a fresh mind of the agent starts from: the hand-off with the lead-in, then the agent's own
// notes. A failing notes lookup only leaves the notes out.
Result<std::string> fresh_start_memory_in(core::db::Session& s, const agents::WorldAgent& agent,
                                          std::string_view lead);

// For each back-end of the queued runs of these kinds that would fork `main` (or, for quick
// chats of it without a conversation of their own, start from it): the memory they start from
// instead, in the order read.
Result<std::vector<runs::ForkMemory>> queued_fork_memories_in(core::db::Session& s, const Uuid& main,
                                                              const Uuid& agent,
                                                              const std::vector<std::string>& kinds,
                                                              context::FreshWhy why);

// One exchange of a rewound conversation: what the mind was told and what it answered.
struct Exchange {
    std::string told{};
    std::optional<std::string> answered{};
};

// A replay keeps exchanges, newest first, while their formatted size stays within this many
// bytes; the newest is kept whatever its size.
inline constexpr std::size_t kReplayBytes = 60'000;

// The kept exchanges, oldest first, under the sentence that says the conversation was rewound.
// `newest_first` is as the callers read the runs.
std::string replay_memory(const std::vector<Exchange>& newest_first);

}  // namespace nubo::conversations
