#pragma once
// What a job last sent into its session's back-end context, as the session keeps it.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/context/sent_context.hpp"

#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::context {

// The sent context the runner reported, with the hash of the rules text the run's job carried as
// its "instructions" (the server's own record wins over the runner's), stored on the session.
Result<void> record_sent_context_in(core::db::Session& s, const Uuid& run_id, const Uuid& session_id,
                                    const std::optional<SentContext>& reported);

}  // namespace nubo::context
