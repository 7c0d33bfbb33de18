#pragma once
// What the request behind a clarification carried, found again when the person answers: the
// uploads it attached and the files that name them, limited to the caller's own uploads.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::clarifications {

// The "clarification_handoff" object of an inbox payload that continues a private clarification:
// only when "clarification_continuation" is a UUID text and the hand-off is an object whose
// "request", "question" and "answer" are texts.
std::optional<nlohmann::json> private_clarification_handoff(const nlohmann::json& payload);

// How many attachments and files a source carries over: 8, or 16 for a private hand-off.
std::size_t source_upload_cap(const nlohmann::json& payload);

struct SourceUploads {
    // {"id", "mime", "name", "url"} per upload, in the order the source listed them.
    nlohmann::json attachments = nlohmann::json::array();
    // The source's "files" entries, unchanged, that name one of those uploads.
    nlohmann::json files = nlohmann::json::array();
};

// The uploads of the source payload's "attachments" (UUID ids, repeats skipped, at most the cap)
// that `caller` uploaded in `org` (no organisation matching none), and the "files" entries that
// name them.
Result<SourceUploads> source_uploads_in(core::db::Session& s, const nlohmann::json& payload, const Uuid& caller,
                                        const std::optional<Uuid>& org);

}  // namespace nubo::clarifications
