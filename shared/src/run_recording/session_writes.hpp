#pragma once
// What a finished run leaves on its session row: the back-end's own session id, the context
// size, and the usage totals the next bill is measured against. Both run in the caller's
// transaction and hand its database error back unchanged.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::run_recording {

// Raises the stored baseline by the new usage (raise_baseline, the `restarted` totals taken as
// they are) and stores it; nothing is written when the raised baseline equals the stored one.
Result<void> store_raised_baseline_in(core::db::Session& s, const Uuid& session_id, const nlohmann::json& baseline,
                                      const nlohmann::json& usage, const std::vector<std::string>& restarted = {});

// Keeps what it is not given; a new back-end session id clears a main session's summary.
// `updated_at` is always set.
Result<void> write_session_after_run_in(core::db::Session& s, const Uuid& session_id,
                                        const std::optional<std::string>& cli_session_id,
                                        std::optional<std::int64_t> context_tokens);

}  // namespace nubo::run_recording
