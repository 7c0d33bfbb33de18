#include "agent/src/world/prompts/payload.hpp"

#include "core/text.hpp"

#include <limits>

namespace nubo::prompts::payload {

const nlohmann::json* member(const nlohmann::json& p, std::string_view key) {
    if (!p.is_object()) return nullptr;
    auto it = p.find(key);
    return it == p.end() ? nullptr : &*it;
}

std::string raw(const nlohmann::json& p, std::string_view key) {
    auto* v = member(p, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::string text(const nlohmann::json& p, std::string_view key) {
    auto* v = member(p, key);
    return v && v->is_string() ? std::string(core::text::trim(v->get_ref<const std::string&>())) : std::string();
}

std::string text_or(const nlohmann::json& p, std::string_view key, std::string_view fallback) {
    auto t = text(p, key);
    return t.empty() ? std::string(fallback) : t;
}

bool flag(const nlohmann::json& p, std::string_view key) {
    auto* v = member(p, key);
    return v && v->is_boolean() && v->get<bool>();
}

bool is_int64(const nlohmann::json* v) {
    if (!v) return false;
    if (v->is_number_integer() && !v->is_number_unsigned()) return true;
    return v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max();
}

std::int64_t integer(const nlohmann::json& p, std::string_view key) {
    auto* v = member(p, key);
    if (!is_int64(v)) return 0;
    return v->is_number_unsigned() ? static_cast<std::int64_t>(v->get<std::uint64_t>()) : v->get<std::int64_t>();
}

bool set(const nlohmann::json& p, std::string_view key) {
    auto* v = member(p, key);
    return v && !v->is_null();
}

}  // namespace nubo::prompts::payload
