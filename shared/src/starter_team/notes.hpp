#pragma once
// The first notes of a starter-team agent: its role and job, and empty places for open threads,
// what was handled and lessons.
#include <string>
#include <string_view>

namespace nubo::starter_team {

struct FirstNotes {
    std::string skill_name;  // "<handle>-notes"
    std::string text;
};

// The front matter's description of an agent's notes.
std::string notes_description(std::string_view display_name);

FirstNotes notes(std::string_view display_name, std::string_view handle, std::string_view role, std::string_view job);

}  // namespace nubo::starter_team
