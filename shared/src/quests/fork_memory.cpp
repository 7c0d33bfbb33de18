#include "shared/src/quests/fork_memory.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nubo::quests {

namespace {

constexpr std::size_t kMemoryBytes = 60'000;
constexpr std::size_t kResultChars = 400;

std::string memory_lines(const std::vector<MemoryLine>& lines) {
    std::vector<std::string> taken;
    std::size_t total = 0;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto line = fmt::format("{}: {}", it->first, core::text::trim(it->second));
        if (!taken.empty() && total + line.size() > kMemoryBytes) break;
        total += line.size();
        taken.push_back(std::move(line));
    }
    if (taken.empty()) return "(nothing yet)";
    std::reverse(taken.begin(), taken.end());
    return fmt::format("{}", fmt::join(taken, "\n"));
}

std::string quest_lines(const std::vector<RecentQuest>& quests) {
    std::vector<std::string> out;
    for (const auto& q : quests) {
        auto result = q.result ? core::text::trim(*q.result) : std::string_view{};
        if (result.empty()) out.push_back(fmt::format("- {} ({})", q.title, q.status));
        else out.push_back(fmt::format("- {} ({}): {}", q.title, q.status, core::text::first_chars(result, kResultChars)));
    }
    if (out.empty()) return "(none)";
    return fmt::format("{}", fmt::join(out, "\n"));
}

}  // namespace

std::string fork_memory(std::string_view agent, std::string_view person, const std::vector<MemoryLine>& lines,
                        const std::vector<RecentQuest>& quests) {
    return fmt::format(
        "You are a fork of {0}: {1} copied {0} so they have their own private version. You keep {0}'s personality, "
        "skills and tools; the original still lives on separately and is not you. Environment keys did not come "
        "along, so ask {1} to add any you need. What you remember from {0}'s conversations, oldest first:\n\n{2}\n\n"
        "{0}'s recent quests:\n{3}",
        agent, person, memory_lines(lines), quest_lines(quests));
}

std::string with_memory(std::string_view notes, std::string_view line) {
    constexpr std::string_view kHeading = "## Remembered from quick chats";
    auto text = core::text::trim_end(notes);
    auto heading = text.find(kHeading);
    if (heading == std::string_view::npos) return fmt::format("{}\n\n{}\n{}\n", text, kHeading, line);
    auto next = text.find("\n## ", heading + kHeading.size());
    if (next == std::string_view::npos) return fmt::format("{}\n{}\n", text, line);
    return fmt::format("{}\n{}\n{}\n", core::text::trim_end(text.substr(0, next)), line, text.substr(next));
}

}  // namespace nubo::quests
