#pragma once
// The text a person selected and quoted in the app: cleaned before it is stored with their message,
// and rendered for a model in front of it.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace nubo::quotes {

inline constexpr std::size_t kTextLimit = 2000;
inline constexpr std::size_t kLabelLimit = 120;
inline constexpr std::size_t kContextLimit = 4000;

// {text, label?, source?, context?} out of what was sent: the text trimmed and required, the label
// and context trimmed and cut, the source kept only in one of the known reference forms, the
// context left out when it repeats the text. None without a text that is not blank.
std::optional<nlohmann::json> clean(const std::optional<nlohmann::json>& quote);

// The payload's "quote" ({text, context?, label?, source?}) as a quoted block with where it came
// from; the empty text without a quote whose text is not blank. Quoted text is defused.
std::string render(const nlohmann::json& payload);

}  // namespace nubo::quotes
