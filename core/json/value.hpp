#pragma once
// Reading single members out of loosely shaped JSON (payloads and metadata that many writers
// fill): a value that is missing or of another type is simply none.
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::json {

// The member, or null when the value is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
// A JSON whole number that fits a signed 64-bit integer.
std::optional<std::int64_t> as_int64(const nlohmann::json* value);
// A text member that reads as a UUID.
std::optional<Uuid> uuid_member(const nlohmann::json& object, std::string_view key);
// A text member as it stands.
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key);
// The member is the JSON true.
bool true_member(const nlohmann::json& object, std::string_view key);

}  // namespace nubo::core::json
