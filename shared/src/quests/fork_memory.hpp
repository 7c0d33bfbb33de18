#pragma once
// What an agent remembers: the text a fork's first main session starts from, and lines kept from
// quick chats in its notes.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::quests {

// (author label, message text), oldest first.
using MemoryLine = std::pair<std::string, std::string>;

struct RecentQuest {
    std::string title;
    std::string status;
    std::optional<std::string> result;
};

// The fork's memory: who it is a fork of and for whom, the newest conversation lines that fit in
// 60,000 bytes (the newest one always) put back oldest first, and the quests in the order given.
std::string fork_memory(std::string_view agent, std::string_view person, const std::vector<MemoryLine>& lines,
                        const std::vector<RecentQuest>& quests);

// The notes with the line (already written as "- ...") added at the end of their
// "## Remembered from quick chats" section, the section made at the end when missing.
std::string with_memory(std::string_view notes, std::string_view line);

}  // namespace nubo::quests
