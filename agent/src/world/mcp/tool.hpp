#pragma once
// The shape of one tool definition as agents read it in tools/list, and the small builders of its
// parameter schemas. Schemas say only "type", "description", "items", "enum", "properties" and
// "required": bounds, defaults and allowed values of free text stand in the descriptions, and
// applying them is the dispatch's business.
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

namespace nubo::mcp {

using nlohmann::json;

// {"name", "description", "inputSchema": {"type": "object", "properties", "required"}}; the
// properties object is taken over (null becomes an empty object) and `required` is always present.
// A plain function, so that tool families can be handed it.
json tool(std::string_view name, std::string_view description, json properties,
          std::initializer_list<std::string_view> required);
using ToolFn = decltype(&tool);

// {"type": "string", "description": text}: most parameters are made by this one.
json string_param(std::string_view description);
// {"type": type} alone, or with its description.
json typed(std::string_view type);
json typed(std::string_view type, std::string_view description);
// An array of strings, with or without a description.
json string_list();
json string_list(std::string_view description);
// A string from a closed list, with or without a description.
json one_of(std::initializer_list<std::string_view> values);
json one_of(std::initializer_list<std::string_view> values, std::string_view description);
// An array of the given items, with its description.
json list_of(json items, std::string_view description);
// {cli, model} of one helper, attempt or seat; with `model_required`, model must be given.
json cli_and_model(bool model_required);

// A description put together from fixed pieces, with nothing between them.
std::string concat(std::initializer_list<std::string_view> pieces);

}  // namespace nubo::mcp
