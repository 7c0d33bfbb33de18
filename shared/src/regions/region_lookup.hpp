#pragma once
// Finding one of a person's regions by what they or their agent call it.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/regions/region.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::regions {

// The owner's newest active region whose id starts with the reference, whose slug is it, or whose
// name is it in any case (a name match first); none for a blank reference.
Result<std::optional<Region>> find_region_in(core::db::Session& s, const Uuid& owner, std::string_view reference,
                                             const std::optional<Uuid>& org);

// The active regions of the organisation the person may see (their own or public ones), newest first.
Result<std::vector<Region>> regions_for_in(core::db::Session& s, const Uuid& person, const Uuid& org);

}  // namespace nubo::regions
