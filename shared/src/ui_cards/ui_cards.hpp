#pragma once
// UI cards: small interfaces described as JSON (a flat table of elements naming components of a
// fixed catalogue, their props, children and actions). Every card is checked here before it is
// stored or sent, and only its normalised form goes on; each refusal names the offending path.
#include "core/error.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::ui_cards {

inline constexpr std::size_t kMostElements = 80;
inline constexpr std::size_t kMostDepth = 12;
inline constexpr std::size_t kMostBytes = 32768;

// The normalised card, or the sentence that refuses it.
Result<nlohmann::json> normalize(const nlohmann::json& described);

// The component checks, given the element's path ("elements.<id>") and its props.
Result<void> check_chart(std::string_view path, const nlohmann::json& props);
Result<void> check_diff(std::string_view path, const nlohmann::json& props);
Result<void> check_gantt(std::string_view path, const nlohmann::json& props);
Result<void> check_uploaded_view(std::string_view path, const nlohmann::json& props, std::string_view component);
// A Gantt row's "start" or "end": none when absent or null, else the "YYYY-MM-DD" text.
Result<std::optional<std::string>> gantt_date(std::string_view row, std::string_view field, const nlohmann::json* value);

}  // namespace nubo::ui_cards
