#pragma once
// A YAML tree written out again in block style: mapping entries and sequence items in order, tags
// kept, and every scalar that would not read back as the same plain text double-quoted.
#include "core/yaml/node.hpp"

#include <string>

namespace nubo::core::yaml {

std::string write(const Node& root);

}  // namespace nubo::core::yaml
