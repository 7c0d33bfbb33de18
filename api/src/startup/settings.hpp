#pragma once
// The settings that start-up reads from the environment, with their rules.
#include "core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::startup {

// PORT: a decimal number from 0 to 65535 with an optional leading "+", nothing else.
Result<std::uint16_t> parse_port(const std::string& text);

// API_BIND_HOST when set and not blank, else the default bind host.
std::string bind_host(const char* docker_marker = "/.dockerenv");

}  // namespace nubo::startup
