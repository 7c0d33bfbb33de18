#pragma once
// How the runner protocol's routes prove who calls them. Every runner route is tagged with the
// credential it takes (`.tag(Credential::runner)`); the runner authentication reads the tag.
#include <cstdint>

namespace nubo::routes {

enum class Credential : std::uint8_t {
    runner,      // the device's Runner token, for the runner id in the path
    runner_any,  // a Runner token without a runner id in the path: the lease's heartbeat, events, completion
    runner_mcp,  // the job credential of a lease: its tool calls, uploads and media
    terminal,    // the terminal claim and socket, which decide their own
};

}  // namespace nubo::routes
