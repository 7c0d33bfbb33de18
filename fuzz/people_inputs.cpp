// What people send about themselves: a picture's Content-Type, a token's name and text, an item's
// name and a list's entries, a reference put into a link, and a team's edit, name and texts. Nothing fails hard, and what is
// kept keeps its promises.
#include "shared/src/api_tokens/api_token.hpp"
#include "shared/src/app_links/app_links.hpp"
#include "shared/src/avatars/avatars.hpp"
#include "shared/src/items/world_item.hpp"
#include "shared/src/teams/team.hpp"

#include "core/json/reader.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto type = avatars::media_type(text))
        if (std::ranges::find(avatars::kMediaTypes, *type) == std::end(avatars::kMediaTypes)) std::abort();

    if (auto name = api_tokens::clean_name(text)) {
        if (name->empty() || core::text::count_code_points(*name) > 60) std::abort();
        for (std::size_t i = 0; i < name->size();) {
            auto c = core::text::next_code_point(*name, i);
            if (c < 32 || (c >= 127 && c <= 159)) std::abort();
        }
    }
    if (api_tokens::looks_like_token(text) && !text.starts_with(api_tokens::kTokenPrefix)) std::abort();
    (void)api_tokens::display_prefix(text);

    if (auto name = items::item_name(text); name && (name->empty() || core::text::is_blank(*name))) std::abort();
    std::vector<std::string> entries;
    for (std::size_t at = 0; at <= text.size();) {
        auto end = std::min(text.find('\n', at), text.size());
        entries.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    auto count = entries.size();
    if (items::list_data(std::move(entries), std::nullopt)["items"].size() > count) std::abort();

    auto link = app_links::message_url(text);
    auto query = link.substr(link.find("/world?msg=") + 11);
    for (unsigned char c : query)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '~' || c == '%'))
            std::abort();

    (void)core::json::read<teams::TeamEdit>(text);
    auto slug = teams::slugify(text);
    if (slug.empty() || slug.front() == '-' || core::text::count_code_points(slug) > 40) std::abort();
    if (core::text::count_code_points(teams::clean(text, 60)) > 60) std::abort();
    return 0;
}
