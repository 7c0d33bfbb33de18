#include "api/src/routes/world/attachments.hpp"

#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/uploads/uploads.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace nubo::routes::world {

namespace {

using nlohmann::json;

constexpr std::string_view kUploadPath = "/api/world/uploads/";
// Images are shown to the agent as attachments; their bytes are no text.
constexpr std::array<std::string_view, 4> kImageTypes = {"image/jpeg", "image/webp", "image/png", "image/gif"};
constexpr std::array<std::string_view, 8> kTextTypes = {
    "application/json", "application/xml",    "application/sql", "application/yaml",
    "application/x-yaml", "application/toml", "application/x-sh", "application/javascript"};
constexpr std::array<std::string_view, 24> kTextExtensions = {
    "md", "js",  "ts",  "py",  "rs",  "go",  "sh",   "rb",   "txt",  "csv",  "tsv",  "yml",
    "xml", "css", "tsx", "jsx", "sql", "log", "json", "yaml", "toml", "html", "java", "swift"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// The member when it is a string, else the fallback.
std::string text_member(const json& item, const char* key, std::string_view fallback) {
    if (item.is_object()) {
        auto it = item.find(key);
        if (it != item.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

std::optional<Uuid> id_member(const json& item) {
    auto text = text_member(item, "id", "");
    return core::parse_uuid(text);
}

}  // namespace

core::Task<api::ApiResult<json>> attachment_meta(const api::AppState& state, const orgs::Viewer& viewer,
                                                 const std::vector<Uuid>& ids) {
    if (ids.empty()) co_return json::array();
    if (ids.size() > kMaxAttachments) co_return std::unexpected(api::status(400));
    auto rows = co_await state.store.transact(uploads::own_uploads_in, viewer.user_id, viewer.org_id, ids);
    if (!rows) co_return std::unexpected(internal(rows.error()));
    // A repeated id finds one row, so it is refused like someone else's upload.
    if (rows->size() != ids.size()) co_return std::unexpected(api::status(400));

    std::map<Uuid, const uploads::UploadMeta*> by_id;
    for (const auto& row : *rows) by_id.emplace(row.id, &row);
    // The request's order, so that which files the budget of inline_files cuts is the person's
    // choice and not the database's.
    json out = json::array();
    for (const auto& id : ids) {
        const auto& row = *by_id.at(id);
        auto text = core::to_string(row.id);
        out.push_back({{"id", text}, {"mime", row.mime}, {"name", row.name}, {"url", std::string(kUploadPath) + text}});
    }
    co_return out;
}

core::Task<api::ApiResult<json>> inline_files(const api::AppState& state, const json& attachments,
                                              const std::optional<Uuid>& org) {
    json out = json::array();
    if (!attachments.is_array()) co_return out;
    std::size_t budget = kInlineBudgetChars;
    for (const auto& item : attachments) {
        auto mime = text_member(item, "mime", "");
        if (among(kImageTypes, mime)) continue;
        auto name = text_member(item, "name", "file");
        auto id = id_member(item);
        json entry = {{"id", id ? json(core::to_string(*id)) : json(nullptr)}, {"mime", mime}, {"name", name}};
        if (id && budget > 0 && readable_as_text(mime, name)) {
            auto bytes = co_await state.store.transact(uploads::upload_bytes_in, *id, org);
            if (!bytes) co_return std::unexpected(internal(bytes.error()));
            if (*bytes && core::valid_utf8(**bytes)) {
                std::string_view content = **bytes;
                auto text = core::text::first_chars(content, std::min(budget, kInlineFileChars));
                auto taken = core::text::count_code_points(text);
                entry["text"] = std::string(text);
                entry["truncated"] = text.size() < content.size();
                budget -= taken;
            }
        }
        out.push_back(std::move(entry));
    }
    co_return out;
}

bool readable_as_text(std::string_view mime, std::string_view name) {
    if (mime.size() >= 5 && (mime.starts_with("text/") || among(kTextTypes, mime))) return true;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
    return among(kTextExtensions, core::text::lower_ascii(name.substr(dot + 1)));
}

}  // namespace nubo::routes::world
