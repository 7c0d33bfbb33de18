#include "core/json/value.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace nubo::core::json {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> as_int64(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<Uuid> uuid_member(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return parse_uuid(value->get_ref<const std::string&>());
}

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool true_member(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace nubo::core::json
