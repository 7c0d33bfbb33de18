#pragma once
// Files people upload (world_uploads) as the messages that attach them read them: the caller's
// own uploads among some ids, and one upload's content.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace nubo::uploads
