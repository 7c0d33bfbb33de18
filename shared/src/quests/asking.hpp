#pragma once
// Where a helper session's question goes first (the asking mode), and the crew variants that an
// agent's or a quest's crew runs with.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::quests {

enum class Asking : std::uint8_t { off, ask_agent, crew };

// "off", "ask_agent", "crew": the stored forms.
std::string_view text_of(Asking asking);
// Trimmed, ASCII-lowered, spaces and dashes read as underscores: "off" or "none", "ask" or
// "ask_agent", "crew"; else "asking must be off, ask_agent or crew".
std::expected<Asking, std::string> parse_asking(std::string_view text);

// 2, 3 or 4; else "crew_size must be a whole number from 2 to 4".
std::expected<std::int16_t, std::string> crew_size(std::int64_t size);

// At most min(crew size, 4) entries; each null, blank or choiceless entry becomes {} (the system
// picks), a model name or a {cli, model} object becomes a checked choice. Gives the cleaned list
// or the first refusal.
std::expected<nlohmann::json, std::string> clean_crew_variants(const std::vector<nlohmann::json>& items,
                                                               std::optional<std::uint32_t> crew_size);

}  // namespace nubo::quests
