#pragma once
// The catalogue of product features that agents are taught about, and the texts made from it:
// the features block of every persona, the map of surfaces for quest prompts, and the notes of
// newly launched features with the links that show a person one of them.
#include "core/error.hpp"
#include "core/url.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::features {

// Where a feature fits and how to open it.
struct Surface {
    std::string_view when;
    std::string_view how;
    bool in_quests = false;  // also listed for quest sessions
};

// How a link must look to count as showing a launched feature.
struct LinkRule {
    enum class Kind { equals, uuid, same_as, token };
    Kind kind;
    std::string_view name;   // a query parameter
    std::string_view value;  // `equals`: the value; `same_as`: the other parameter
};

enum class Audience { main, quest };

struct FeatureLaunch {
    std::string_view start;  // "YYYY-MM-DD", both ends included
    std::string_view end;
    std::span<const Audience> audiences;
    std::string_view text;  // may hold "{owner}"
    std::string_view path;  // the URL path of the feature's link
    std::span<const LinkRule> rules;
};

struct Feature {
    std::string_view key;
    std::string_view title;
    std::optional<std::string_view> hint;
    std::span<const std::string_view> tools;
    std::string_view guide;  // the how-to, to an agent; may hold "{owner}"
    std::optional<Surface> surface;
    std::optional<FeatureLaunch> launch;
};

// The catalogue, in its fixed order.
std::span<const Feature> catalogue();

// Trimmed, ASCII letters lowered, every blank and "_" made "-".
std::string normal(std::string_view name);
// The row a name means: by key, else by one of its tools (exactly), else the first whose key starts
// with the name or whose title holds it.
const Feature* find(std::string_view name);
// The how-to of the named feature, naming the tools of it that `has_tool` says the caller lacks;
// the error names every known feature.
Result<std::string> guide(std::string_view name, std::string_view owner,
                          const std::function<bool(std::string_view)>& has_tool);
// One line per feature under a heading.
std::string index(std::string_view owner);

// The features block of the persona prompt; "{owner}" is left for the caller.
std::string prompt_block();
// Where every feature lives and how to open it, as one Markdown page, with "{owner}" filled.
std::string docs(std::string_view owner);
// The surfaces listed for quest sessions, with "{owner}" filled.
std::string quest_navigation_prompt(std::string_view owner);

using Date = std::chrono::year_month_day;

// Some launch for the audience is open on that date.
bool has_active_launch(Date date, Audience audience);
// The note of one launch open on that date that the person was not shown yet (the seed picks
// which); empty when there is none. "{owner}" is left for the caller.
std::string launch_prompt(Date date, Audience audience, std::uint64_t seed, const std::vector<std::string>& shown);
// The keys of the launched features whose link the text shows, on the app's own origin.
std::vector<std::string> launch_exposures_from(std::string_view text, std::string_view app_url);
// The decoded value of a query parameter given exactly once.
std::optional<std::string> query_value(const core::url::Url& url, std::string_view name);

}  // namespace nubo::features
