#pragma once
// The short notes that end an event line: why a run failed and how to go on, provider, disk and
// sign-in hints, a blocked quest, a quest's decisions, a practice history, a team part, the town
// character a message came through; and what a failed request for a reviewer's verdict means.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace nubo::prompts {

// Each note is empty or begins with its own line feed (via_npc with a space).
std::string cause_note(const nlohmann::json& payload);
std::string failure_hint(std::string_view failure, bool has_quest);
std::string blocked_note(const nlohmann::json& payload);
std::string decisions_note(const nlohmann::json& payload);
std::string practice_history(const nlohmann::json& payload);
std::string team_note(const nlohmann::json& payload);
std::string via_npc(const nlohmann::json& payload);

// The first text unless it is empty, else the second.
std::string either(std::string_view first, std::string_view second);

std::string failed_nudge_output(std::string_view error);
// A failed follow-up that asked for the verdict settles the review, unless someone stopped it.
bool failed_nudge_settles(bool nudged_for_verdict, std::string_view error);

}  // namespace nubo::prompts
