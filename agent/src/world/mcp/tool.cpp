#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

json tool(std::string_view name, std::string_view description, json properties,
          std::initializer_list<std::string_view> required) {
    json names = json::array();
    for (auto r : required) names.push_back(r);
    if (properties.is_null()) properties = json::object();
    return {
        {"name", name},
        {"description", description},
        {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(names)}}}};
}

json string_param(std::string_view description) { return typed("string", description); }

json typed(std::string_view type) { return {{"type", type}}; }

json typed(std::string_view type, std::string_view description) {
    return {{"type", type}, {"description", description}};
}

json string_list() { return {{"type", "array"}, {"items", typed("string")}}; }

json string_list(std::string_view description) {
    auto out = string_list();
    out["description"] = description;
    return out;
}

json one_of(std::initializer_list<std::string_view> values) {
    json names = json::array();
    for (auto v : values) names.push_back(v);
    return {{"type", "string"}, {"enum", std::move(names)}};
}

json one_of(std::initializer_list<std::string_view> values, std::string_view description) {
    auto out = one_of(values);
    out["description"] = description;
    return out;
}

}  // namespace nubo::mcp
