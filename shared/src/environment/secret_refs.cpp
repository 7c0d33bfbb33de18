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

std::expected<std::vector<std::string>, std::string> missing_secrets(const Json& definition,
                                                                     const std::map<std::string, std::string>& granted) {
    auto names = secret_reference_names(definition);
    if (!names) return std::unexpected(std::move(names.error()));
    std::vector<std::string> missing;
    for (const auto& name : *names)
        if (!granted.contains(name)) missing.push_back(name);
    return missing;
}

Json runnable_definition(Json definition) {
    auto ends_slack = [](const Json& v) { return v.is_string() && v.get_ref<const std::string&>().ends_with("slack_mcp.py"); };
    bool slack = definition.is_object() && definition.contains("command") && ends_slack(definition["command"]);
    if (definition.is_object() && definition.contains("args") && definition["args"].is_array())
        for (const auto& arg : definition["args"]) slack = slack || ends_slack(arg);
    if (!definition.is_object()) return definition;
    for (const char* section : {"env", "headers"}) {
        auto it = definition.find(section);
        if (it == definition.end() || !it->is_object()) continue;
        for (auto entry = it->begin(); entry != it->end();) {
            bool hidden = entry->is_string() && entry->get_ref<const std::string&>() == "***";
            bool device_key = slack && std::string_view(section) == "env" && entry.key() == "WORLD_SLACK_CONNECTION_KEY";
            entry = hidden || device_key ? it->erase(entry) : std::next(entry);
        }
    }
    return definition;
}

std::expected<Json, std::string> resolve_definition(Json definition, const std::map<std::string, std::string>& granted) {
    if (!definition.is_object()) return std::unexpected(std::string("MCP definition must be an object"));
    for (const std::string section : {"env", "headers"}) {
        auto it = definition.find(section);
        if (it == definition.end()) continue;
        if (!it->is_object()) return std::unexpected("MCP " + section + " must be an object");
        for (auto& value : *it) {
            if (!value.is_string()) return std::unexpected("MCP " + section + " values must be strings");
            std::string_view text = value.get_ref<const std::string&>();
            std::string out;
            for (auto at = text.find(kSecretMarker); at != std::string_view::npos; at = text.find(kSecretMarker)) {
                out += text.substr(0, at);
                text.remove_prefix(at + kSecretMarker.size());
                auto close = text.find('}');
                if (close == std::string_view::npos) return std::unexpected(std::string("invalid secret reference"));
                auto name = std::string(text.substr(0, close));
                auto found = granted.find(name);
                if (found == granted.end()) return std::unexpected("environment key " + name + " is not granted");
                out += found->second;
                text.remove_prefix(close + 1);
            }
            out += text;
            value = std::move(out);
        }
    }
    return definition;
}

}  // namespace nubo::environment
