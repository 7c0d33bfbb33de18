#pragma once
// What the request behind a clarification carried, found again when the person answers: its text,
// quote, thread and links, the uploads it attached and the files that name them (limited to the
// caller's own uploads); and the merge of such lists into the answer's own.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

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

// The resources of the request a main-chat clarification (`request`, its "clarify_request") was
// asked about, when that request was the caller's own to this agent in `org` and about `quest`:
// an object with "body", "attachments", "files", "links", "quote", "reply_to", "thread",
// "clarification_handoff" and "clarification_channel" (null where the source has nothing). An
// empty object when no such source is found; only database failures are errors.
Result<nlohmann::json> clarification_source_resources_in(core::db::Session& s, const Uuid& agent, const Uuid& caller,
                                                         const nlohmann::json& request,
                                                         const std::optional<Uuid>& org,
                                                         const std::optional<Uuid>& quest);

// The own list's items, then the source's list under `list_key`, without a second item whose
// `id_key` equals one already taken, at most `limit` of them.
nlohmann::json merge_resource_list(const nlohmann::json& own, const nlohmann::json& source, std::string_view list_key,
                                   std::string_view id_key, std::size_t limit);

}  // namespace nubo::clarifications
