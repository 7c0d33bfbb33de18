#pragma once
// Reading an event payload the forgiving way the prompt texts do: a member that is missing or of
// another JSON type reads as the empty text, false or 0.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace nubo::prompts::payload {

// The member, or none when the value is not an object or has no such key.
const nlohmann::json* member(const nlohmann::json& p, std::string_view key);
// A string member as it stands (raw) or trimmed (text); empty otherwise.
std::string raw(const nlohmann::json& p, std::string_view key);
std::string text(const nlohmann::json& p, std::string_view key);
// text(key), or the fallback when that is empty.
std::string text_or(const nlohmann::json& p, std::string_view key, std::string_view fallback);
// The member is the JSON value true.
bool flag(const nlohmann::json& p, std::string_view key);
// A JSON integer within the signed 64-bit range; 0 otherwise.
std::int64_t integer(const nlohmann::json& p, std::string_view key);
// An integer member that fits 64 signed bits.
bool is_int64(const nlohmann::json* v);
// Present and not null.
bool set(const nlohmann::json& p, std::string_view key);

}  // namespace nubo::prompts::payload
