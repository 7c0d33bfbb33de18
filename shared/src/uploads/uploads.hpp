#pragma once
// Files people upload (world_uploads) as the messages that attach them read them: the caller's
// own uploads among some ids, and one upload's content.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db

namespace nubo::uploads {

struct UploadMeta {
    Uuid id{};
    std::string mime;
    std::string name;
    std::int32_t size = 0;

    static UploadMeta from_row(const core::db::Row& row);
};

// Those of `ids` that the person uploaded in the organisation (none: uploads without one), in no
// particular order; an id given twice comes back once.
Result<std::vector<UploadMeta>> own_uploads_in(core::db::Session& s, const Uuid& user, const std::optional<Uuid>& org,
                                               const std::vector<Uuid>& ids);

// The upload's bytes, within the organisation when one is given; none when there is no such
// upload.
Result<std::optional<std::string>> upload_bytes_in(core::db::Session& s, const Uuid& id,
                                                   const std::optional<Uuid>& org);

// An upload's type and bytes.
struct UploadContent {
    std::string mime;
    std::string bytes;
};

// The upload's type and bytes when it is in the organisation and the person may see it: they
// uploaded it, or it is attached to a message of theirs or of a channel open to them, or linked
// from a report they may read. A manager sees every upload that an agent of the organisation or a
// report carries.
Result<std::optional<UploadContent>> upload_query_in(core::db::Session& s, const Uuid& person, const Uuid& org,
                                                     bool manager, const Uuid& id);

// An upload's type and size in bytes.
struct UploadInfo {
    std::string mime;
    std::int64_t size = 0;
};

// The same check as upload_query_in, without reading the bytes.
Result<std::optional<UploadInfo>> upload_info_in(core::db::Session& s, const Uuid& person, const Uuid& org,
                                                 bool manager, const Uuid& id);

// `length` bytes of the upload from byte `offset` (counted from 0); empty when it is gone. Only the
// chunks that hold the slice are read.
Result<std::string> upload_slice_in(core::db::Session& s, const Uuid& id, std::int64_t offset, std::int64_t length);

// Stores a person's file as it came; the database gives it the person's organisation.
Result<UploadMeta> store_upload_in(core::db::Session& s, const Uuid& person, const std::string& mime,
                                   const std::string& name, const std::string& bytes);

// The upload's name; none when there is no such upload.
Result<std::optional<std::string>> upload_name_in(core::db::Session& s, const Uuid& id);

// Stores a picture, video or 3D model an agent shows, as an upload of the person it works for in
// the agent's organisation, typed from its bytes and named by media::file_name. The inner error is
// the sentence that refuses it; the outer one a database failure.
Result<std::expected<UploadMeta, std::string>> store_agent_media_in(core::db::Session& s,
                                                                   const std::optional<Uuid>& owner,
                                                                   const std::optional<Uuid>& org,
                                                                   std::string_view name, std::string_view bytes);

}  // namespace nubo::uploads
