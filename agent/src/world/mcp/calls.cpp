#include "agent/src/world/mcp/calls.hpp"

#include "core/text.hpp"
#include "core/time.hpp"
#include "shared/src/channels/mentions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace nubo::mcp {

const json* arg_value(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return nullptr;
    auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
}

std::optional<std::string> arg_text(const json& arguments, std::string_view key) {
    auto* v = arg_value(arguments, key);
    if (!v || !v->is_string()) return std::nullopt;
    auto text = core::text::trim(v->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

Result<std::string> required_text(const json& arguments, std::string_view key) {
    auto text = arg_text(arguments, key);
    if (!text) return fail(fmt::format("{} is required", key));
    return std::move(*text);
}

std::vector<std::string> arg_texts(const json& arguments, std::string_view key) {
    std::vector<std::string> out;
    auto* v = arg_value(arguments, key);
    if (!v || !v->is_array()) return out;
    for (const auto& e : *v)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::optional<std::int64_t> arg_integer(const json& arguments, std::string_view key) {
    auto* v = arg_value(arguments, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::optional<bool> arg_flag(const json& arguments, std::string_view key) {
    auto* v = arg_value(arguments, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::int64_t clamped(const json& arguments, std::string_view key, std::int64_t low, std::int64_t high,
                     std::int64_t fallback) {
    auto* v = arg_value(arguments, key);
    if (v && v->is_number_unsigned() && !arg_integer(arguments, key)) return high;
    auto n = arg_integer(arguments, key);
    return n ? std::clamp(*n, low, high) : fallback;
}

std::string speaker(std::string_view author_kind, const std::optional<std::string>& name) {
    if (!name) return {};
    if (author_kind == "user") {
        auto handle = channels::person_handle(*name);
        if (!handle.empty()) return fmt::format("{} (@{})", *name, handle);
    }
    return *name;
}

std::string short_id(const Uuid& id) { return core::to_string(id).substr(0, 8); }

std::string utc(const Timestamp& at, const char* format) { return core::format_utc(at, format); }

}  // namespace nubo::mcp
