#include "agent/src/world/prompts/clarify.hpp"

#include "agent/src/world/prompts/blocks.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"

namespace nubo::prompts {

namespace text = core::text;

namespace {

constexpr std::size_t kTextChars = 2000;
constexpr std::size_t kChoiceChars = 120;
constexpr std::size_t kMaxChoices = 4;

std::string bounded(std::string_view s, std::size_t chars) { return plain_dashes(text::first_chars(text::trim(s), chars)); }

}  // namespace

Clarification Clarification::read_json(core::json::Reader& r) {
    Clarification c;
    c.text = r.required<std::string>("text");
    c.choices = r.value_or<std::vector<std::string>>("choices", {});
    return c;
}

std::optional<Clarification> parse_clarification(std::string_view output) {
    auto block = extract_block(output, "clarify");
    if (!block) return std::nullopt;
    auto doc = core::json::parse(block->body, core::json::Repeats::last_wins);
    if (!doc) return std::nullopt;
    auto read = core::json::read<Clarification>(*doc);
    if (!read) return std::nullopt;
    Clarification out{bounded(read->text, kTextChars), {}};
    if (out.text.empty()) return std::nullopt;
    for (const auto& choice : read->choices) {
        if (out.choices.size() == kMaxChoices) break;
        auto c = bounded(choice, kChoiceChars);
        if (!c.empty()) out.choices.push_back(std::move(c));
    }
    return out;
}

}  // namespace nubo::prompts
