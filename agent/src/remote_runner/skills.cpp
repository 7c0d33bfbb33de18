#include "agent/src/remote_runner/skills.hpp"

namespace nubo::remote_runner {

bool exposes_world_tools(std::string_view kind, bool world_tools) {
    if (kind == "followup" || kind == "turn" || kind == "task" || kind == "quick") return true;
    return kind == "aside" && world_tools;
}

std::string prompt_with_skills(std::string prompt, const std::vector<std::filesystem::path>& skills,
                               const std::optional<std::filesystem::path>& memory, context::SentContext& sent) {
    if (prompt == "/compact") return prompt;
    std::vector<std::string> parts;
    if (!skills.empty()) {
        std::string block = "[skills]";
        for (const auto& path : skills) block += "\n- " + path.string();
        parts.push_back(std::move(block));
    }
    if (memory) parts.push_back("[persistent memory]\nStore durable notes in " + memory->string() + ".");
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "\n\n") + part;
    return sent.append(std::move(prompt), "skills", joined);
}

}  // namespace nubo::remote_runner
