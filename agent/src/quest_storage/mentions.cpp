#include "agent/src/quest_storage/mentions.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace nubo::quest_storage {

std::vector<std::string> spellings(const std::filesystem::path& path) {
    std::vector<std::string> out{core::repair_utf8(path.native())};
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    if (!ec) {
        auto text = core::repair_utf8(resolved.native());
        if (text != out.front()) out.push_back(std::move(text));
    }
    return out;
}

bool mentions(std::string_view text, std::string_view needle) {
    if (needle.empty()) return false;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
        std::size_t after = at + needle.size();
        if (after == text.size()) return true;
        char c = text[after];
        if (c == '"' || c == '\'' || c == '/') return true;
        std::size_t i = after;
        if (core::text::is_white_space(core::text::next_code_point(text, i))) return true;
    }
    return false;
}

}  // namespace nubo::quest_storage
