#pragma once
// The texts that carry a person's answer to a clarifying question into a quest's next run.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nubo::quests {

// "Original request:" (when there is one), "Question:" and "Their answer:" with the answer's
// resources, as paragraphs.
std::string clarification_exchange(std::optional<std::string_view> request, std::string_view question,
                                   std::string_view answer, const nlohmann::json& answer_meta);
// The files, file texts, linked messages and quote that came with an answer, each block after a
// line feed; at most 10,000 characters.
std::string clarification_answer_resources(const nlohmann::json& meta);

}  // namespace nubo::quests
