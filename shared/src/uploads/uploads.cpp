#include "shared/src/uploads/uploads.hpp"

#include "core/db/session.hpp"

#include <string_view>

namespace nubo::uploads {

namespace {

constexpr std::string_view kOwnUploads = R"sql(
    SELECT id, mime, name, size FROM world_uploads
     WHERE id = ANY($1) AND uploaded_by = $2 AND org_id IS NOT DISTINCT FROM $3)sql";

constexpr std::string_view kUploadBytes = R"sql(
    SELECT bytes FROM world_uploads WHERE id = $1 AND ($2::uuid IS NULL OR org_id = $2))sql";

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

}  // namespace nubo::uploads
