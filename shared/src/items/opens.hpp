#pragma once
// What a world item opens when a person clicks it: a kind and a reference, checked and turned into
// the stable form stored with the item.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

namespace nubo::core::db {
class Session;
}

namespace nubo::items {

// {"kind", "ref"} with the kind lower-cased and the reference resolved among the user's own quests,
// regions and items; the error is the sentence for the agent that gave it. Writes nothing.
Result<nlohmann::json> resolve_opens_in(core::db::Session& s, const Uuid& user, const nlohmann::json& opens);

}  // namespace nubo::items
