#pragma once
// The settings that start-up reads from the environment, with their rules.
#include "core/db/pool.hpp"
#include "core/error.hpp"
#include "core/http/server.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::startup {

// PORT: a decimal number from 0 to 65535 with an optional leading "+", nothing else.
Result<std::uint16_t> parse_port(const std::string& text);

// API_BIND_HOST when set and not blank, else the default bind host.
std::string bind_host(const char* docker_marker = "/.dockerenv");

// The deadlines and caps that keep the server up under clients that stall or pile up connections
// and under a database that stops answering:
//   WORLD_HTTP_HEADER_TIMEOUT_SECS  30     a request head must arrive within this
//   WORLD_HTTP_BODY_TIMEOUT_SECS    30     a body (or a client reading its answer) may stall this long
//   WORLD_HTTP_IDLE_TIMEOUT_SECS    75     a kept-alive connection may wait this long for a request
//   WORLD_HTTP_MAX_CONNECTIONS      from the open-file limit (default_max_connections)
//   DATABASE_MAX_CONNECTIONS        10     the pool's size
//   WORLD_DB_STATEMENT_TIMEOUT_MS   15000  the server cancels a statement that runs longer
//   WORLD_DB_CALL_TIMEOUT_MS        20000  the most one database call takes, waiting included
// Each one missing, empty, zero or not a number takes its default.
struct Limits {
    core::http::ServerOptions http;
    core::db::PoolOptions db;
};
Limits read_limits();

}  // namespace nubo::startup
