#include "shared/src/setup_scan/scan_answer.hpp"

#include "core/text.hpp"

#include <array>
#include <map>

namespace nubo::setup_scan {

namespace {

constexpr std::array<std::string_view, 7> kDeclines = {"not now", "no", "skip", "nope", "later", "cancel",
                                                       "no thanks"};

struct Window {
    std::string_view label;
    std::uint32_t days;
};
// The card's time windows; an answer naming none of them reads as the preselected 30 days.
constexpr std::array<Window, 3> kWindows = {{{"Last 7 days", 7}, {"Last 30 days", 30}, {"Last 90 days", 90}}};
constexpr std::uint32_t kDefaultDays = 30;

}  // namespace

std::vector<std::pair<std::string, std::string>> answer_lines(std::string_view message) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!message.empty()) {
        auto end = message.find('\n');
        auto line = message.substr(0, end);
        message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = core::text::trim(line);
        if (!line.starts_with("- ")) continue;
        line.remove_prefix(2);
        auto colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        out.emplace_back(core::text::trim(line.substr(0, colon)), core::text::trim(line.substr(colon + 2)));
    }
    return out;
}

bool is_decline(std::string_view message) {
    auto text = core::text::trim(message);
    while (!text.empty() && (text.back() == '.' || text.back() == '!')) text.remove_suffix(1);
    auto lowered = core::text::lower(text);
    for (auto word : kDeclines)
        if (lowered == word) return true;
    return false;
}

std::optional<ScanRequest> parse_request(std::string_view message, const std::vector<std::string>& offered) {
    if (is_decline(message)) return std::nullopt;
    std::map<std::string, std::string, std::less<>> answers;
    for (auto& [key, value] : answer_lines(message)) answers[std::move(key)] = std::move(value);
    std::vector<std::string> ticked;
    for (const auto& source : offered) {
        auto it = answers.find("look." + source);
        if (it != answers.end() && it->second == "true") ticked.push_back(source);
    }
    std::uint32_t days = kDefaultDays;
    if (auto it = answers.find("days"); it != answers.end()) {
        auto picked = core::text::lower_ascii(it->second);
        for (const auto& window : kWindows)
            if (picked == core::text::lower_ascii(window.label)) days = window.days;
    }
    return ScanRequest::create(ticked, days);
}

}  // namespace nubo::setup_scan
