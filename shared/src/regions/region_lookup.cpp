#include "shared/src/regions/region_lookup.hpp"

#include "core/db/like.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"

namespace nubo::regions {

namespace {

// $1 owner, $2 organisation, $3 id prefix (LIKE-escaped), $4 lower-cased reference, $5 reference.
constexpr std::string_view kFindRegion = R"sql(
    SELECT * FROM world_regions
     WHERE owner_user_id = $1 AND status = 'active' AND ($2::uuid IS NULL OR org_id = $2)
       AND (id::text LIKE $3 || '%' ESCAPE '\' OR slug = $4 OR lower(name) = lower($5))
     ORDER BY (lower(name) = lower($5)) DESC, created_at DESC
     LIMIT 1)sql";

constexpr std::string_view kVisible = R"sql(
    SELECT * FROM world_regions
     WHERE status = 'active' AND org_id = $2 AND (owner_user_id = $1 OR visibility = 'public')
     ORDER BY created_at DESC)sql";

}  // namespace

Result<std::optional<Region>> find_region_in(core::db::Session& s, const Uuid& owner, std::string_view reference,
                                             const std::optional<Uuid>& org) {
    auto ref = core::text::trim(reference);
    if (ref.empty()) return std::optional<Region>{};
    auto lowered = core::text::lower(ref);
    auto row = NUBO_TRY(s.query_opt(kFindRegion, owner, org, core::db::like_literal(lowered), lowered, ref));
    if (!row) return std::optional<Region>{};
    return std::optional(Region::from_row(*row));
}

Result<std::vector<Region>> regions_for_in(core::db::Session& s, const Uuid& person, const Uuid& org) {
    std::vector<Region> out;
    for (const auto& row : NUBO_TRY(s.query(kVisible, person, org))) out.push_back(Region::from_row(row));
    return out;
}

}  // namespace nubo::regions
