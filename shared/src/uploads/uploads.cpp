#include "shared/src/uploads/uploads.hpp"

#include "core/db/session.hpp"
#include "shared/src/media/media.hpp"
#include "shared/src/reports/reports_sql.hpp"

#include <string_view>

namespace nubo::uploads {

namespace {

constexpr std::string_view kOwnUploads = R"sql(
    SELECT id, mime, name, size FROM world_uploads
     WHERE id = ANY($1) AND uploaded_by = $2 AND org_id IS NOT DISTINCT FROM $3)sql";

constexpr std::string_view kUploadBytes = R"sql(
    SELECT bytes FROM world_uploads WHERE id = $1 AND ($2::uuid IS NULL OR org_id = $2))sql";

// The upload, with `columns`, when the person may see it.
// $1 the upload, $2 the organisation, $3 the person, $4 whether the person manages the organisation.
std::string visible_sql(std::string_view columns) {
    constexpr std::string_view kAttached =
        "m.meta ? 'attachments' AND m.meta->'attachments' @> jsonb_build_array(jsonb_build_object('id', u.id::text))";
    return "SELECT " + std::string(columns) + R"sql( FROM world_uploads u
     WHERE u.id = $1 AND u.org_id = $2
       AND (u.uploaded_by = $3
            OR EXISTS (SELECT 1 FROM agent_messages m JOIN agent_profiles a ON a.id = m.agent_id
                        WHERE )sql" + std::string(kAttached) + R"sql( AND a.org_id = $2
                          AND ($4 OR a.visibility = 'public' OR a.owner_user_id = $3)
                          AND COALESCE(world_uuid(m.meta->>'thread_user_id'),
                                       CASE WHEN m.author_kind = 'user' THEN m.author_user_id END,
                                       a.owner_user_id) = $3)
            OR EXISTS (SELECT 1 FROM channel_messages m JOIN channels c ON c.id = m.channel_id
                        WHERE )sql" + std::string(kAttached) + R"sql( AND c.org_id = $2
                          AND (c.kind = 'channel'
                               OR EXISTS (SELECT 1 FROM channel_members cm WHERE cm.channel_id = c.id
                                             AND cm.member_kind = 'user' AND cm.member_id = $3)))
            OR EXISTS (SELECT 1 FROM world_reports r
                        WHERE r.org_id = $2 AND strpos(r.body, '/api/world/uploads/' || u.id::text) > 0
                          AND ($4 OR )sql" + reports::reader_sql("r", "$3") + R"sql())
            OR EXISTS (SELECT 1 FROM world_practice_attempts p JOIN world_reports r ON r.id = p.report_id
                        WHERE p.image_upload_id = u.id AND r.org_id = $2
                          AND ($4 OR )sql" + reports::reader_sql("r", "$3") + R"sql()))
)sql";
}

const std::string& visible_bytes_sql() {
    static const std::string sql = visible_sql("u.mime, u.bytes");
    return sql;
}

const std::string& visible_info_sql() {
    static const std::string sql = visible_sql("u.mime, octet_length(u.bytes)::bigint AS size");
    return sql;
}

constexpr std::string_view kStoreUpload = R"sql(
    INSERT INTO world_uploads (mime, name, size, bytes, uploaded_by) VALUES ($1, $2, $3, $4, $5)
    RETURNING id, mime, name, size)sql";

// An empty slice when the row is gone.
constexpr std::string_view kSlice = R"sql(
    SELECT substring(bytes FROM $2::int FOR $3::int) AS slice FROM world_uploads WHERE id = $1)sql";

constexpr std::string_view kStoreMedia = R"sql(
    INSERT INTO world_uploads (mime, name, size, bytes, uploaded_by, org_id) VALUES ($1, $2, $3, $4, $5, $6)
    RETURNING id, mime, name, size)sql";

constexpr std::string_view kUploadName = "SELECT name FROM world_uploads WHERE id = $1";

constexpr const char* kNoOwner = "only agents that work for someone can show media";

}  // namespace

UploadMeta UploadMeta::from_row(const core::db::Row& row) {
    return UploadMeta{.id = row.get<Uuid>("id"),
                      .mime = row.get<std::string>("mime"),
                      .name = row.get<std::string>("name"),
                      .size = row.get<std::int32_t>("size")};
}

Result<std::vector<UploadMeta>> own_uploads_in(core::db::Session& s, const Uuid& user, const std::optional<Uuid>& org,
                                               const std::vector<Uuid>& ids) {
    auto rows = NUBO_TRY(s.query(kOwnUploads, ids, user, org));
    std::vector<UploadMeta> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(UploadMeta::from_row(row));
    return out;
}

Result<std::optional<std::string>> upload_bytes_in(core::db::Session& s, const Uuid& id,
                                                   const std::optional<Uuid>& org) {
    auto row = NUBO_TRY(s.query_opt(kUploadBytes, id, org));
    if (!row) return std::optional<std::string>{};
    auto bytes = row->get<std::vector<std::uint8_t>>("bytes");
    return std::optional<std::string>(std::string(bytes.begin(), bytes.end()));
}

Result<std::optional<UploadContent>> upload_query_in(core::db::Session& s, const Uuid& person, const Uuid& org,
                                                     bool manager, const Uuid& id) {
    auto row = NUBO_TRY(s.query_opt(visible_bytes_sql(), id, org, person, manager));
    if (!row) return std::optional<UploadContent>{};
    auto bytes = row->get<std::vector<std::uint8_t>>("bytes");
    return std::optional<UploadContent>(
        UploadContent{.mime = row->get<std::string>("mime"), .bytes = std::string(bytes.begin(), bytes.end())});
}

Result<std::optional<std::string>> upload_name_in(core::db::Session& s, const Uuid& id) {
    auto row = NUBO_TRY(s.query_opt(kUploadName, id));
    if (!row) return std::optional<std::string>{};
    return std::optional<std::string>(row->get<std::string>("name"));
}

Result<std::expected<UploadMeta, std::string>> store_agent_media_in(core::db::Session& s,
                                                                   const std::optional<Uuid>& owner,
                                                                   const std::optional<Uuid>& org,
                                                                   std::string_view name, std::string_view bytes) {
    using Stored = std::expected<UploadMeta, std::string>;
    if (!owner) return Stored(std::unexpected(std::string(kNoOwner)));
    auto mime = media::checked(bytes);
    if (!mime) return Stored(std::unexpected(std::string(mime.error().what())));
    const auto stored_name = media::file_name(name, *mime);
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    auto row = NUBO_TRY(s.query_one(kStoreMedia, *mime, stored_name, static_cast<std::int32_t>(bytes.size()), data,
                                    *owner, org));
    return Stored(UploadMeta::from_row(row));
}

Result<std::optional<UploadInfo>> upload_info_in(core::db::Session& s, const Uuid& person, const Uuid& org,
                                                 bool manager, const Uuid& id) {
    auto row = NUBO_TRY(s.query_opt(visible_info_sql(), id, org, person, manager));
    if (!row) return std::optional<UploadInfo>{};
    return std::optional<UploadInfo>(
        UploadInfo{.mime = row->get<std::string>("mime"), .size = row->get<std::int64_t>("size")});
}

Result<std::string> upload_slice_in(core::db::Session& s, const Uuid& id, std::int64_t offset, std::int64_t length) {
    auto row = NUBO_TRY(s.query_opt(kSlice, id, static_cast<std::int32_t>(offset + 1),
                                    static_cast<std::int32_t>(length)));
    if (!row) return std::string();
    auto bytes = row->get<std::vector<std::uint8_t>>("slice");
    return std::string(bytes.begin(), bytes.end());
}

Result<UploadMeta> store_upload_in(core::db::Session& s, const Uuid& person, const std::string& mime,
                                   const std::string& name, const std::string& bytes) {
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    auto row = NUBO_TRY(s.query_one(kStoreUpload, mime, name, static_cast<std::int32_t>(bytes.size()), data, person));
    return UploadMeta::from_row(row);
}

}  // namespace nubo::uploads
