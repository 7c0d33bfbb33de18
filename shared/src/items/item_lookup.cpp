#include "shared/src/items/item_lookup.hpp"

#include "core/db/like.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"

#include <string>
#include <vector>

namespace nubo::items {

namespace {

// Kinds every member may see where they may see the region.
const std::vector<std::string> kSharedKinds{"building", "decoration", "critter", "portal", "npc"};

// $1 viewer, $2 organisation, $3 kind, $4 id prefix (LIKE-escaped), $5 reference, $6 shared kinds.
constexpr std::string_view kFindItem = R"sql(
    SELECT i.* FROM world_items i
      LEFT JOIN world_regions r ON r.id = i.region_id
     WHERE i.status <> 'archived'
       AND ($2::uuid IS NULL OR i.org_id = $2)
       AND ($3::text IS NULL OR i.kind = $3)
       AND (i.id::text LIKE $4 || '%' ESCAPE '\' OR lower(i.name) = lower($5))
       AND (i.kind = ANY($6::text[]) OR i.owner_user_id IS NOT DISTINCT FROM $1)
       AND (i.region_id IS NULL OR (r.status = 'active' AND (r.visibility = 'public' OR r.owner_user_id = $1)))
     ORDER BY (i.owner_user_id IS NOT DISTINCT FROM $1) DESC, (lower(i.name) = lower($5)) DESC, i.updated_at DESC
     LIMIT 1)sql";

}  // namespace

Result<std::optional<WorldItem>> find_item_in(core::db::Session& s, const std::optional<Uuid>& viewer,
                                              const std::optional<Uuid>& org, const std::optional<std::string>& kind,
                                              std::string_view reference) {
    auto ref = core::text::trim(reference);
    auto prefix = core::db::like_literal(core::text::lower(ref));
    auto row = NUBO_TRY(s.query_opt(kFindItem, viewer, org, kind, prefix, ref, kSharedKinds));
    if (!row) return std::optional<WorldItem>{};
    return std::optional(WorldItem::from_row(*row));
}

}  // namespace nubo::items
