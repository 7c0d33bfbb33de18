#pragma once
// Files people attach: POST /world/uploads stores one, GET and HEAD /world/uploads/{id} serve it to
// whoever may see a place that uses it, a byte range at a time for video.
#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "core/http/extract.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

// The name an upload is stored under, given in the query.
struct UploadQuery {
    std::string name{};
    static Result<UploadQuery> from_query(const core::http::QueryParams& query);
};

// Who may read which upload, remembered for a minute so that a video's many range requests do
// not each run the access query. Only granted reads are kept.
class UploadAccessCache {
public:
    static constexpr auto kFresh = std::chrono::seconds(60);
    static constexpr std::size_t kPruneAbove = 20'000;

    struct Key {
        Uuid user{};
        Uuid org{};
        bool admin = false;
        Uuid upload{};
        bool operator<(const Key& o) const {
            return std::tie(user, org, admin, upload) < std::tie(o.user, o.org, o.admin, o.upload);
        }
    };
    struct Entry {
        std::string mime;
        std::int64_t size = 0;
        Timestamp made{};
    };

    std::optional<Entry> find(const Key& key, Timestamp now) const;
    // Drops every stale entry first when the map has grown past kPruneAbove.
    void put(const Key& key, Entry entry, Timestamp now);
    std::size_t size() const;

private:
    mutable std::mutex entries_mutex_;
    std::map<Key, Entry> entries_;
};

// The one cache of the process.
UploadAccessCache& upload_access_cache();

core::Task<api::ApiResult<>> upload(const api::AppState& state, core::http::Ext<auth::UserId> user,
                                    core::http::Query<UploadQuery> query, const core::http::Headers& headers,
                                    core::http::Bytes body);

core::Task<api::ApiResult<>> get_upload(const api::AppState& state, core::http::Ext<orgs::Viewer> viewer,
                                        core::http::Path<Uuid> id, core::http::Method method,
                                        const core::http::Headers& headers);

}  // namespace nubo::routes::world
