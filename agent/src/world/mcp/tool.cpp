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

json list_of(json items, std::string_view description) {
    return {{"type", "array"}, {"items", std::move(items)}, {"description", description}};
}

json cli_and_model(bool model_required) {
    json out = {{"type", "object"},
                {"properties", json::object({{"cli", typed("string")}, {"model", typed("string")}})}};
    if (model_required) out["required"] = json::array({"model"});
    return out;
}

std::string concat(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (auto p : pieces) out += p;
    return out;
}

}  // namespace nubo::mcp
