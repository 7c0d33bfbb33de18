#pragma once
// What a message's attachments become: the entries stored with it (id, type, name and where the
// upload is served) and, for uploads that read as text, their content handed to the agent within
// a budget; and the merge of such lists when one message carries another's on.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

inline constexpr std::size_t kMaxAttachments = 8;
// All texts handed on with one message, and the most taken from one file, in characters.
inline constexpr std::size_t kInlineBudgetChars = 150000;
inline constexpr std::size_t kInlineFileChars = 60000;
// Merged lists of a message that carries another's on keep this many items.
inline constexpr std::size_t kMergedListLimit = 16;

// One {id, mime, name, url} per id, in the order given. A bare 400 for more than eight ids, or
// for ids that are not all distinct uploads of the caller in their active organisation.
core::Task<api::ApiResult<nlohmann::json>> attachment_meta(const api::AppState& state, const orgs::Viewer& viewer,
                                                           const std::vector<Uuid>& ids);

// {id, mime, name} for every attachment but the common image types, with "text" and "truncated"
// for those that read as UTF-8 text, while the budget lasts. Never refuses; a failed read is
// internal().
core::Task<api::ApiResult<nlohmann::json>> inline_files(const api::AppState& state, const nlohmann::json& attachments,
                                                        const std::optional<Uuid>& org);

// By its type ("text/...", JSON, XML, SQL, YAML, TOML, shell, JavaScript) or by its extension.
bool readable_as_text(std::string_view mime, std::string_view name);

// The own list's items, then the source's list under `list_key`, without a second item whose
// `id_key` equals one already taken, at most `limit` of them.
nlohmann::json merge_resource_list(const nlohmann::json& own, const nlohmann::json& source, std::string_view list_key,
                                   std::string_view id_key, std::size_t limit);

}  // namespace nubo::routes::world
