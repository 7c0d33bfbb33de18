#pragma once
// Identifiers are UUIDs, written in the lower-case hyphenated form.
#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nubo {

using Uuid = boost::uuids::uuid;

namespace core {
// Accepts the hyphenated form, 32 hex digits, braces and the "urn:uuid:" prefix, in any case.
std::optional<Uuid> parse_uuid(std::string_view text) noexcept;
std::string to_string(const Uuid& id);
Uuid new_uuid();  // random (version 4)
constexpr Uuid nil_uuid() { return Uuid{}; }
}  // namespace core

}  // namespace nubo
