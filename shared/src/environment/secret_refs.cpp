#include "shared/src/environment/secret_refs.hpp"

#include "core/text.hpp"
#include "shared/src/environment/names.hpp"

#include <nlohmann/json.hpp>

namespace nubo::environment {

namespace {

using Json = nlohmann::json;
using Check = std::expected<void, std::string>;

constexpr std::string_view kNoTransport = "MCP definition needs exactly one of command or url, as a non-empty string";
constexpr std::string_view kNotObject = "MCP definition must be an object";
constexpr std::string_view kMisplaced = "MCP secret references are only allowed in env and headers";
constexpr std::string_view kSharedNotBool = "MCP shared must be true or false";
constexpr std::string_view kUnclosed = "invalid environment secret reference";

bool has_marker(std::string_view text) { return text.find(kSecretMarker) != std::string_view::npos; }

std::unexpected<std::string> refuse(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// "env" or "headers": an object of texts whose names hold no reference and whose references read.
Check valid_map(const Json& definition, std::string_view key) {
    auto found = definition.find(key);
    if (found == definition.end()) return {};
    if (!found->is_object()) return refuse("MCP " + std::string(key) + " must be an object");
    for (const auto& [name, value] : found->items()) {
        if (has_marker(name)) return refuse("MCP secret references are not allowed in " + std::string(key) + " names");
        if (!value.is_string()) return refuse("MCP " + std::string(key) + " values must be strings");
        auto names = reference_names(value.get_ref<const std::string&>());
        if (!names) return std::unexpected(std::move(names.error()));
    }
    return {};
}

}  // namespace

bool holds_reference(const Json& value) {
    if (value.is_string()) return has_marker(value.get_ref<const std::string&>());
    if (value.is_array()) {
        for (const auto& item : value)
            if (holds_reference(item)) return true;
    }
    if (value.is_object()) {
        for (const auto& [key, item] : value.items())
            if (has_marker(key) || holds_reference(item)) return true;
    }
    return false;
}

Check validate_mcp_transport(const Json& definition) {
    if (!definition.is_object()) return refuse(kNoTransport);
    auto command = definition.find("command"), url = definition.find("url");
    bool has_command = command != definition.end(), has_url = url != definition.end();
    if (has_command == has_url) return refuse(kNoTransport);
    const auto& given = has_command ? *command : *url;
    if (!given.is_string() || core::text::trim(given.get_ref<const std::string&>()).empty()) return refuse(kNoTransport);
    return {};
}

std::expected<std::vector<std::string>, std::string> reference_names(std::string_view text) {
    std::vector<std::string> names;
    for (auto at = text.find(kSecretMarker); at != std::string_view::npos; at = text.find(kSecretMarker, at)) {
        auto start = at + kSecretMarker.size();
        auto end = text.find('}', start);
        if (end == std::string_view::npos) return refuse(kUnclosed);
        std::string name(text.substr(start, end - start));
        if (!valid_name(name)) return refuse("invalid environment key " + name);
        names.push_back(std::move(name));
        at = end + 1;
    }
    return names;
}

Check validate_mcp_definition(const Json& definition) {
    if (!definition.is_object()) return refuse(kNotObject);
    for (const auto& [key, value] : definition.items()) {
        if (has_marker(key)) return refuse(kMisplaced);
        if (key != "env" && key != "headers" && key != "shared" && holds_reference(value)) return refuse(kMisplaced);
    }
    if (auto shared = definition.find("shared"); shared != definition.end() && !shared->is_boolean())
        return refuse(kSharedNotBool);
    if (auto env = valid_map(definition, "env"); !env) return env;
    return valid_map(definition, "headers");
}

std::expected<std::set<std::string>, std::string> secret_reference_names(const Json& definition) {
    std::set<std::string> names;
    if (!holds_reference(definition)) return names;
    if (auto valid = validate_mcp_definition(definition); !valid) return std::unexpected(std::move(valid.error()));
    for (std::string_view key : {"env", "headers"}) {
        auto map = definition.find(key);
        if (map == definition.end()) continue;
        for (const auto& [name, value] : map->items()) {
            auto refs = reference_names(value.get_ref<const std::string&>());
            names.insert(refs->begin(), refs->end());
        }
    }
    return names;
}

}  // namespace nubo::environment
