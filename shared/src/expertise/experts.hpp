#pragma once
// Who fits a piece of work described in words: candidates scored by their tags, their persona and
// expertise text and the quests they already did that match the words.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agents.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::expertise {

struct ExpertMatch {
    Uuid agent_id{};
    std::string name{};
    std::string status{};
    std::vector<std::string> tags{};
    std::vector<std::string> did{};  // matching past quests, "{title} [{status}]"
    double score = 0;
    std::int64_t open_quests = 0;
};

// The text lower-cased and split at every character that is no letter or digit; pieces of 2
// bytes or fewer and stop words are left out; repeats stay.
std::vector<std::string> words(std::string_view text);

// The candidates that score above 0, best first; equal scores: fewer open quests, then the given order.
Result<std::vector<ExpertMatch>> find_experts_in(core::db::Session& s, std::string_view text,
                                                 const std::vector<agents::WorldAgent>& candidates);

}  // namespace nubo::expertise
