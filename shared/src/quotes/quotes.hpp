#pragma once
// The text a person selected and quoted in the app, rendered for a model in front of their message.
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace nubo::quotes {

// The payload's "quote" ({text, context?, label?, source?}) as a quoted block with where it came
// from; the empty text without a quote whose text is not blank. Quoted text is defused.
std::string render(const nlohmann::json& payload);

}  // namespace nubo::quotes
