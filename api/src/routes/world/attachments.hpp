#pragma once
// What a message's attachments become: the entries stored with it (id, type, name and where the
// upload is served) and, for uploads that read as text, their content handed to the agent within
// a budget.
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

}  // namespace nubo::routes::world
