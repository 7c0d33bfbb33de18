#include "shared/src/items/opens.hpp"

#include "core/db/like.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/items/item_lookup.hpp"
#include "shared/src/regions/region_lookup.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace nubo::items {

namespace {

constexpr std::array<std::string_view, 7> kKinds{"channel", "quest", "list", "url", "challenge", "region", "surface"};
constexpr std::array<std::string_view, 10> kSurfaces{"timers", "schedules", "sessions", "workshop", "terminal",
                                                     "devices",  "inbox",     "usage",    "feeds",    "reports"};
constexpr std::size_t kMaxUrlBytes = 2000;
constexpr std::size_t kChannelChars = 120;

// The reference is an id prefix of our own making: its LIKE characters are escaped.
constexpr std::string_view kFindQuest = R"sql(
    SELECT t.id FROM agent_tasks t
      LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id
     WHERE (t.user_id = $1 OR a.owner_user_id = $1) AND t.id::text LIKE $2 || '%' ESCAPE '\'
     ORDER BY t.created_at DESC
     LIMIT 1)sql";

std::string text_at(const nlohmann::json& opens, const char* key) {
    if (!opens.is_object()) return {};
    auto it = opens.find(key);
    if (it == opens.end() || !it->is_string()) return {};
    return std::string(core::text::trim(it->get_ref<const std::string&>()));
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

template <std::size_t N>
std::string listed(const std::array<std::string_view, N>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

Result<std::string> stored_ref(core::db::Session& s, const Uuid& user, const std::string& kind,
                               const std::string& ref) {
    if (kind == "url") {
        if ((!ref.starts_with("https://") && !ref.starts_with("http://")) || ref.size() > kMaxUrlBytes)
            return fail("opens.ref must be an http or https URL");
        return ref;
    }
    if (kind == "quest") {
        auto row = NUBO_TRY(s.query_opt(kFindQuest, user, core::db::like_literal(core::text::lower(ref))));
        if (!row) return fail(fmt::format("no quest {}; pass its id or first 8 characters", ref));
        return core::to_string(row->get<Uuid>("id"));
    }
    if (kind == "region") {
        auto region = NUBO_TRY(regions::find_region_in(s, user, ref, std::nullopt));
        if (!region) return fail("no region called " + ref);
        return core::to_string(region->id);
    }
    if (kind == "list" || kind == "challenge") {
        auto item = NUBO_TRY(find_item_in(s, user, std::nullopt, kind, ref));
        if (!item || item->owner_user_id != user) return fail(fmt::format("no {} called {}", kind, ref));
        return core::to_string(item->id);
    }
    if (kind == "surface") {
        auto surface = core::text::lower(ref);
        if (!one_of(kSurfaces, surface)) return fail("a surface is one of " + listed(kSurfaces));
        return surface;
    }
    auto name = std::string_view(ref);
    name.remove_prefix(std::min(name.find_first_not_of('#'), name.size()));
    return std::string(core::text::first_chars(name, kChannelChars));
}

}  // namespace

Result<nlohmann::json> resolve_opens_in(core::db::Session& s, const Uuid& user, const nlohmann::json& opens) {
    auto kind = core::text::lower(text_at(opens, "kind"));
    if (!one_of(kKinds, kind)) return fail("opens.kind must be one of " + listed(kKinds));
    auto ref = text_at(opens, "ref");
    if (ref.empty()) return fail("opens.ref is required");
    auto stored = NUBO_TRY(stored_ref(s, user, kind, ref));
    return nlohmann::json{{"kind", kind}, {"ref", stored}};
}

}  // namespace nubo::items
