#include "agent/src/world/quests/attempts.hpp"

#include <filesystem>

namespace nubo::quests {

namespace {

// Trailing separators name the same folder.
std::filesystem::path folder_path(std::string_view text) {
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    return std::filesystem::path(text);
}

}  // namespace

std::string attempt_dir(std::string_view folder, std::int16_t n) {
    if (n <= 1) return std::string(folder);
    return std::string(folder) + "-" + std::to_string(n);
}

std::vector<std::string> attempt_dirs(std::string_view folder, std::int16_t first, std::int16_t last) {
    std::vector<std::string> out;
    for (int n = first; n <= last; ++n) out.push_back(attempt_dir(folder, static_cast<std::int16_t>(n)));
    return out;
}

std::string relative_dir(std::string_view base, std::string_view folder) {
    auto b = folder_path(base);
    auto f = folder_path(folder);
    if (b == f) return ".";
    if (b.has_parent_path() && f.has_parent_path() && f.has_filename() && b.parent_path() == f.parent_path())
        return "../" + f.filename().string();
    return std::string(folder);
}

prompts::AttemptBrief attempt_brief(const runs::AgentSession& session, std::string_view base) {
    return prompts::AttemptBrief{.dir = relative_dir(base, session.working_dir.value_or("")),
                                 .label = session.backend + " " + session.model,
                                 .report = prompts::stored_report(session.summary),
                                 .number = session.attempt.value_or(1)};
}

}  // namespace nubo::quests
