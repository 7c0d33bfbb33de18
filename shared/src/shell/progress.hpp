#pragma once
// A shell command's life on its device once claimed: output streamed back in chunks, and its end.
// Only the device that claimed a run may write to it, and only while it is running.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/shell/shell.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::shell {

// The most bytes one chunk of output may hold.
inline constexpr std::size_t kMaxChunkBytes = 65536;
// The most characters of output a run keeps, while streaming and at its end.
inline constexpr std::size_t kMaxOutputChars = 250000;
// Put in front of an end report's output when only its tail was kept.
inline constexpr std::string_view kTruncatedMarker = "[earlier output truncated, kept the tail]";

// The agent of this device's running shell run.
Result<std::optional<Uuid>> running_shell_agent_in(core::db::Session& s, const Uuid& run_id, const Uuid& runner_id);

// Appends the chunk to this device's running run, keeping the first kMaxOutputChars characters.
// Whether the person asked to stop it; none when the run is not running for this device.
Result<std::optional<bool>> append_shell_output_in(core::db::Session& s, const Uuid& run_id, const Uuid& runner_id,
                                                   std::string_view chunk);

// The output an end report stores: its last kMaxOutputChars characters, behind the marker line
// when the runner or this cut dropped anything; `truncated` set when something was dropped.
ShellFinish stored_finish(ShellFinish finish);

// Ends this device's running run as reported (the output as stored_finish made it).
Result<std::optional<ShellEnded>> finish_shell_in(core::db::Session& s, const Uuid& run_id, const Uuid& runner_id,
                                                  const ShellFinish& finish);

}  // namespace nubo::shell
