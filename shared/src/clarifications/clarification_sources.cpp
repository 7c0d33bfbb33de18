#include "shared/src/clarifications/clarification_sources.hpp"

#include "core/db/session.hpp"
#include "shared/src/clarifications/continuation.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace nubo::clarifications {

namespace {

constexpr std::size_t kSourceUploads = 8;
constexpr std::size_t kHandoffUploads = 16;
constexpr std::string_view kUploadPath = "/api/world/uploads/";

constexpr const char* kCallerUploads = R"sql(
SELECT id, mime, name FROM world_uploads
 WHERE id = ANY($1) AND uploaded_by = $2 AND org_id IS NOT DISTINCT FROM $3
)sql";

std::optional<Uuid> uuid_text(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    return core::parse_uuid(v.get_ref<const std::string&>());
}

// The "id" of an entry that is an object holding a UUID text there.
std::optional<Uuid> entry_id(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto it = entry.find("id");
    return it == entry.end() ? std::nullopt : uuid_text(*it);
}

}  // namespace

std::optional<nlohmann::json> private_clarification_handoff(const nlohmann::json& payload) {
    auto handoff = clarification_handoff(payload);
    if (!clarification_continuation_card(payload) || !handoff || !handoff->request) return std::nullopt;
    return payload.at("clarification_handoff");
}

std::size_t source_upload_cap(const nlohmann::json& payload) {
    return private_clarification_handoff(payload) ? kHandoffUploads : kSourceUploads;
}

Result<SourceUploads> source_uploads_in(core::db::Session& s, const nlohmann::json& payload, const Uuid& caller,
                                        const std::optional<Uuid>& org) {
    SourceUploads out;
    if (!payload.is_object()) return out;
    auto cap = source_upload_cap(payload);

    std::vector<Uuid> taken;
    if (auto listed = payload.find("attachments"); listed != payload.end() && listed->is_array()) {
        for (const auto& entry : *listed) {
            if (taken.size() >= cap) break;
            auto id = entry_id(entry);
            if (id && std::ranges::find(taken, *id) == taken.end()) taken.push_back(*id);
        }
    }
    if (taken.empty()) return out;

    struct Upload {
        std::string mime;
        std::string name;
    };
    std::map<Uuid, Upload> found;
    auto rows = NUBO_TRY(s.query(kCallerUploads, taken, caller, org));
    for (const auto& row : rows)
        found[row.get<Uuid>("id")] = Upload{row.get<std::string>("mime"), row.get<std::string>("name")};

    for (const auto& id : taken) {
        auto it = found.find(id);
        if (it == found.end()) continue;
        auto text = core::to_string(id);
        out.attachments.push_back(
            {{"id", text}, {"mime", it->second.mime}, {"name", it->second.name}, {"url", std::string(kUploadPath) + text}});
    }
    if (auto files = payload.find("files"); files != payload.end() && files->is_array()) {
        for (const auto& entry : *files) {
            if (out.files.size() >= cap) break;
            auto id = entry_id(entry);
            if (id && found.contains(*id)) out.files.push_back(entry);
        }
    }
    return out;
}

}  // namespace nubo::clarifications
