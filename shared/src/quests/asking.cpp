#include "shared/src/quests/asking.hpp"

#include "core/text.hpp"
#include "shared/src/quests/reviewer_choice.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

namespace nubo::quests {

namespace {

constexpr std::array<std::string_view, 3> kTexts = {"off", "ask_agent", "crew"};
constexpr std::uint32_t kMaxCrewVariants = 4;

constexpr std::string_view kBadAsking = "asking must be off, ask_agent or crew";
constexpr std::string_view kCliWithoutModel = "each crew variant with a cli needs a model";
constexpr std::string_view kBadVariant =
    "crew_variants must be a list of up to 4 {\"cli\", \"model\"} entries, one per helper; an empty entry lets Nubo "
    "pick";

// The reviewer choice's refusal, worded for a helper.
std::string for_helper(std::string refusal) {
    core::text::replace_all(refusal, "a reviewer", "a helper");
    core::text::replace_all(refusal, "reviewer CLI", "CLI");
    return refusal;
}

std::expected<nlohmann::json, std::string> choice(std::optional<std::string_view> cli, std::string_view model) {
    auto made = ReviewerChoice::make(cli, model);
    if (!made) return std::unexpected(for_helper(std::move(made).error()));
    return made->to_value();
}

std::expected<nlohmann::json, std::string> clean_variant(const nlohmann::json& item) {
    if (item.is_null()) return nlohmann::json::object();
    if (item.is_string()) {
        const auto& model = item.get_ref<const std::string&>();
        if (core::text::is_blank(model)) return nlohmann::json::object();
        return choice(std::nullopt, model);
    }
    if (!item.is_object()) return std::unexpected(std::string(kBadVariant));
    auto text_of_key = [&](const char* key) -> std::optional<std::string_view> {
        auto it = item.find(key);
        if (it == item.end() || !it->is_string()) return std::nullopt;
        return std::string_view(it->get_ref<const std::string&>());
    };
    auto model = text_of_key("model");
    auto cli = text_of_key("cli");
    if (model && !core::text::is_blank(*model)) return choice(cli, *model);
    if (cli && !core::text::is_blank(*cli)) return std::unexpected(std::string(kCliWithoutModel));
    return nlohmann::json::object();
}

}  // namespace

std::string_view text_of(Asking asking) { return kTexts[static_cast<std::size_t>(asking)]; }

std::expected<Asking, std::string> parse_asking(std::string_view text) {
    auto word = core::text::lower_ascii(core::text::trim(text));
    for (auto& c : word)
        if (c == ' ' || c == '-') c = '_';
    if (word == "off" || word == "none") return Asking::off;
    if (word == "ask" || word == "ask_agent") return Asking::ask_agent;
    if (word == "crew") return Asking::crew;
    return std::unexpected(std::string(kBadAsking));
}

std::expected<std::int16_t, std::string> crew_size(std::int64_t size) {
    if (size < 2 || size > 4) return std::unexpected("crew_size must be a whole number from 2 to 4");
    return static_cast<std::int16_t>(size);
}

std::expected<nlohmann::json, std::string> clean_crew_variants(const std::vector<nlohmann::json>& items,
                                                               std::optional<std::uint32_t> crew_size) {
    auto limit = crew_size && *crew_size < kMaxCrewVariants ? *crew_size : kMaxCrewVariants;
    if (items.size() > limit) return std::unexpected(fmt::format("{} crew variants for a crew of {}", items.size(), limit));
    auto out = nlohmann::json::array();
    for (const auto& item : items) {
        auto cleaned = clean_variant(item);
        if (!cleaned) return std::unexpected(std::move(cleaned).error());
        out.push_back(std::move(*cleaned));
    }
    return out;
}

}  // namespace nubo::quests
