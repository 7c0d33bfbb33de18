#pragma once
// A quote a person sends with a message, made safe to store: cleaned, and pointing only at what
// the person may open.
#include "core/error.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace nubo::core::db {
class Session;
}
namespace nubo::orgs {
struct Viewer;
}

namespace nubo::quotes {

// The cleaned quote (see clean), its source kept only when it names a message the person may
// open; sources of other kinds are left out, since nothing here can tell whether the person may
// see them. None without a usable quote.
Result<std::optional<nlohmann::json>> clean_quote_in(core::db::Session& s, const orgs::Viewer& viewer,
                                                     const std::optional<nlohmann::json>& quote);

}  // namespace nubo::quotes
