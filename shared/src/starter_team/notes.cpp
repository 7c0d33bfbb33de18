#include "shared/src/starter_team/notes.hpp"

#include <fmt/format.h>

namespace nubo::starter_team {

std::string notes_description(std::string_view display_name) {
    return fmt::format("{}'s working notes, read before every job: role, people, open threads and lessons.",
                       display_name);
}

FirstNotes notes(std::string_view display_name, std::string_view handle, std::string_view role, std::string_view job) {
    auto name = fmt::format("{}-notes", handle);
    auto text = fmt::format(
        "---\nname: {0}\ndescription: {4}\n---\n# {1}'s notes\n\n## Role\n{1} is the {2}: {3}.\n\n"
        "## Open threads\n- none yet\n\n## Already handled\n- none yet\n\n## Lessons\n- none yet\n",
        name, display_name, role, job, notes_description(display_name));
    return {std::move(name), std::move(text)};
}

}  // namespace nubo::starter_team
