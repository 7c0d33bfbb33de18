#pragma once
// A YAML node as a JSON value, for YAML that stands in for JSON (blocks that models write as YAML).
// Plain scalars read by YAML 1.2's core schema: null (written or left empty), true and false in
// their three spellings, decimal integers and floats; every other scalar, and every quoted or
// block scalar, is a string, so a plain word stays a word. Mapping keys are their scalar text (other keys their JSON text);
// a key given twice keeps its later value.
#include <nlohmann/json_fwd.hpp>

#include "core/yaml/node.hpp"

namespace nubo::core::yaml {

nlohmann::json to_json(const Node& node);

}  // namespace nubo::core::yaml
