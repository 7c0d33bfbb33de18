#include "api/src/routes/world/uploads.hpp"

#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/text.hpp"
#include "shared/src/media/media.hpp"
#include "shared/src/uploads/uploads.hpp"

#include "core/json/writer.hpp"

#include <algorithm>

namespace nubo::routes::world {

namespace {

using api::ApiResult;
using core::http::Response;

constexpr std::size_t kMaxUploadBytes = 10 * 1024 * 1024;
constexpr std::size_t kMaxNameChars = 120;
// At most this much of a file goes out in one ranged answer.
constexpr std::int64_t kMaxSlice = 2 * 1024 * 1024;
constexpr std::string_view kUploadsPath = "/api/world/uploads/";
constexpr std::string_view kOctetStream = "application/octet-stream";

struct Stored {
    const uploads::UploadMeta& meta;
    void write_json(core::json::ObjectWriter& w) const {
        w.field("id", meta.id).field("mime", meta.mime).field("name", meta.name);
        w.field("url", std::string(kUploadsPath) + core::to_string(meta.id));
    }
};

// The headers of every answer that serves the file or its size.
Response with_file_headers(Response r, std::string_view mime) {
    const bool shown = media::is_media(mime);
    return std::move(r)
        .with_header("content-type", shown ? mime : kOctetStream)
        .with_header("cache-control", "private, max-age=31536000, immutable")
        .with_header("content-disposition", shown ? "inline" : "attachment")
        .with_header("x-content-type-options", "nosniff")
        .with_header("accept-ranges", "bytes");
}

}  // namespace

Result<UploadQuery> UploadQuery::from_query(const core::http::QueryParams& query) {
    return UploadQuery{std::string(query.get("name").value_or(""))};
}

std::optional<UploadAccessCache::Entry> UploadAccessCache::find(const Key& key, Timestamp now) const {
    std::lock_guard lock(entries_mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || now - it->second.made >= kFresh) return std::nullopt;
    return it->second;
}

void UploadAccessCache::put(const Key& key, Entry entry, Timestamp now) {
    std::lock_guard lock(entries_mutex_);
    if (entries_.size() > kPruneAbove)
        std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.made >= kFresh; });
    entries_.insert_or_assign(key, std::move(entry));
}

std::size_t UploadAccessCache::size() const {
    std::lock_guard lock(entries_mutex_);
    return entries_.size();
}

UploadAccessCache& upload_access_cache() {
    static UploadAccessCache cache;
    return cache;
}

core::Task<ApiResult<>> upload(const api::AppState& state, core::http::Ext<auth::UserId> user,
                               core::http::Query<UploadQuery> query, const core::http::Headers& headers,
                               core::http::Bytes body) {
    auto mime = media::upload_type(headers.get("content-type"));
    if (body.data.empty() || body.data.size() > kMaxUploadBytes) co_return std::unexpected(api::status(413));
    std::string name(core::text::first_chars(query->name, kMaxNameChars));
    auto stored = co_await state.store.transact(uploads::store_upload_in, user->id, mime, name, std::move(body.data));
    if (!stored) co_return std::unexpected(internal(stored.error()));
    co_return Response::json_text(core::json::to_text(Stored{*stored}), 201);
}

core::Task<ApiResult<>> get_upload(const api::AppState& state, core::http::Ext<orgs::Viewer> viewer,
                                   core::http::Path<Uuid> id, core::http::Method method,
                                   const core::http::Headers& headers) {
    if (!viewer->org_id) co_return Response::empty(404);
    UploadAccessCache::Key key{viewer->user_id, *viewer->org_id, viewer->role == orgs::Role::admin, *id};
    auto& cache = upload_access_cache();
    auto known = cache.find(key, core::now());
    if (!known) {
        auto info = co_await state.store.transact(uploads::upload_info_in, key.user, key.org, key.admin, key.upload);
        if (!info) co_return std::unexpected(internal(info.error()));
        if (!*info) co_return Response::empty(404);
        known = UploadAccessCache::Entry{(*info)->mime, (*info)->size, core::now()};
        cache.put(key, *known, known->made);
    }
    const auto size = known->size;

    if (method == core::http::Method::head)
        co_return with_file_headers(Response::empty(200), known->mime)
            .with_header("content-length", std::to_string(size));

    auto range_text = headers.get("range");
    if (range_text && media::header_text(*range_text)) {
        auto range = media::parse_range(*range_text, static_cast<std::uint64_t>(size));
        if (!range) co_return Response::empty(416).with_header("content-range", "bytes */" + std::to_string(size));
        auto first = static_cast<std::int64_t>(range->first);
        auto last = std::min(static_cast<std::int64_t>(range->last), first + kMaxSlice - 1);
        auto slice = co_await state.store.transact(uploads::upload_slice_in, key.upload, first, last - first + 1);
        if (!slice) co_return std::unexpected(internal(slice.error()));
        auto content_range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
        co_return with_file_headers(Response::bytes(std::move(*slice), kOctetStream, 206), known->mime)
            .with_header("content-range", content_range);
    }
    std::string whole;
    if (size > 0) {
        auto read = co_await state.store.transact(uploads::upload_slice_in, key.upload, std::int64_t{0}, size);
        if (!read) co_return std::unexpected(internal(read.error()));
        whole = std::move(*read);
    }
    co_return with_file_headers(Response::bytes(std::move(whole), kOctetStream, 200), known->mime);
}

}  // namespace nubo::routes::world
