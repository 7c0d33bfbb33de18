#include "shared/src/runners/disk_notice.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include "shared/src/events/emit.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nubo::runners {

namespace {

constexpr std::string_view kDevice = "SELECT owner_user_id, name FROM world_runners WHERE id = $1";
constexpr std::string_view kToldLately = R"sql(
    SELECT EXISTS (SELECT 1 FROM world_events
                    WHERE type = 'runner.disk_low' AND payload->>'runner_id' = $1::text
                      AND created_at > NOW() - INTERVAL '1 hour'))sql";
// The owner's own quests among those named: by the assigned agent's owner, or made by the owner.
constexpr std::string_view kOwnTitles = R"sql(
    SELECT t.id, t.title FROM agent_tasks t
      LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id
     WHERE t.id = ANY($1) AND (a.owner_user_id = $2 OR t.user_id = $2))sql";

}  // namespace

Result<bool> warn_disk_low_in(core::db::Session& s, const Uuid& runner_id, const DiskNotice& notice) {
    auto device = NUBO_TRY(s.query_opt(kDevice, runner_id));
    if (!device) return false;
    auto owner = device->get<Uuid>("owner_user_id");
    auto name = device->get<std::string>("name");
    if (NUBO_TRY(s.query_scalar<bool>(kToldLately, runner_id))) return false;

    DiskNotice shown = notice;
    std::vector<Uuid> quests;
    for (const auto& f : shown.folders)
        if (f.quest) quests.push_back(*f.quest);
    if (!quests.empty()) {
        auto rows = NUBO_TRY(s.query(kOwnTitles, quests, owner));
        for (const auto& row : rows) {
            auto id = row.get<Uuid>("id");
            auto title = row.get<std::string>("title");
            for (auto& f : shown.folders)
                if (f.quest == id) f.name = fmt::format("\"{}\"", title);
        }
    }
    auto folders = nlohmann::json::array();
    for (const auto& f : shown.folders)
        folders.push_back({{"name", f.name},
                           {"bytes", f.bytes},
                           {"quest", f.quest ? nlohmann::json(core::to_string(*f.quest)) : nlohmann::json(nullptr)}});
    nlohmann::json payload = {
        {"runner_id", core::to_string(runner_id)},
        {"runner_name", name},
        {"owner_user_id", core::to_string(owner)},
        {"free_bytes", shown.free_bytes},
        {"freed_bytes", shown.freed_bytes},
        {"removed", shown.removed},
        {"still_low", shown.still_low},
        {"folders", std::move(folders)},
        {"message", shown.message(name)},
    };
    NUBO_TRY(events::emit_in(s, events::NewEvent::make("runner.disk_low").with_payload(std::move(payload)),
                             std::nullopt));
    return true;
}

std::string size_text(std::uint64_t bytes) {
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1'000'000'000.0);
}

std::string folder_names(const std::vector<DiskFolder>& folders) {
    std::string out;
    for (const auto& f : folders) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} ({})", f.name, size_text(f.bytes));
    }
    return out;
}

std::string DiskNotice::cleared() const {
    std::string out;
    if (caches_bytes > 0)
        out = fmt::format(" Nubo cleared build output and test scratch of quests that were not running ({}).",
                          size_text(caches_bytes));
    if (removed > 0) {
        auto rest = freed_bytes > caches_bytes ? freed_bytes - caches_bytes : 0;
        out += fmt::format(" Nubo removed {} closed quest folder{} ({}).", removed, removed == 1 ? "" : "s",
                           size_text(rest));
    }
    return out;
}

std::string DiskNotice::left() const {
    std::string out;
    if (removed == 0 && caches_bytes == 0) out += " There was nothing Nubo could safely clear on its own.";
    if (held_bytes > 0)
        out += fmt::format(" Another {} is build output of quests running now, which Nubo clears once they finish.",
                           size_text(held_bytes));
    if (!kept.empty())
        out += fmt::format(" A program you started still uses the build folders of {}, so Nubo left them alone: "
                           "quit it to free that space.",
                           folder_names(kept));
    if (!unowned.empty())
        out += fmt::format(" These folders belong to no quest on this device, so delete them if nothing else uses "
                           "them: {}.",
                           folder_names(unowned));
    if (!folders.empty()) out += fmt::format(" Biggest folders: {}.", folder_names(folders));
    if (outside_bytes > 0)
        out += fmt::format(" Nubo has nothing more it can clear, so free up at least {} outside Nubo, for example "
                           "in Downloads, the Trash or other apps.",
                           size_text(outside_bytes));
    return out;
}

std::string DiskNotice::message(std::string_view name) const {
    if (still_low)
        return fmt::format("{} has only {} of disk space left, so new quest runs there wait and start by themselves "
                           "once there is room.{}{}",
                           name, size_text(free_bytes), cleared(), left());
    return fmt::format("{} was running low on disk space ({} free now).{}", name, size_text(free_bytes), cleared());
}

DiskFolder DiskFolder::read_json(core::json::Reader& r) {
    DiskFolder f;
    f.name = r.required<std::string>("name");
    f.bytes = r.required<std::uint64_t>("bytes");
    f.quest = r.optional<Uuid>("quest");
    return f;
}

void DiskFolder::write_json(core::json::ObjectWriter& w) const {
    w.field("name", name).field("bytes", bytes);
    w.field_if_some("quest", quest);
}

DiskNotice DiskNotice::read_json(core::json::Reader& r) {
    DiskNotice n;
    n.free_bytes = r.required<std::uint64_t>("free_bytes");
    n.freed_bytes = r.required<std::uint64_t>("freed_bytes");
    n.removed = r.required<std::uint64_t>("removed");
    n.still_low = r.required<bool>("still_low");
    n.folders = r.defaulted<std::vector<DiskFolder>>("folders");
    n.caches_bytes = r.defaulted<std::uint64_t>("caches_bytes");
    n.held_bytes = r.defaulted<std::uint64_t>("held_bytes");
    n.kept = r.defaulted<std::vector<DiskFolder>>("kept");
    n.unowned = r.defaulted<std::vector<DiskFolder>>("unowned");
    n.outside_bytes = r.defaulted<std::uint64_t>("outside_bytes");
    return n;
}

void DiskNotice::write_json(core::json::ObjectWriter& w) const {
    w.field("free_bytes", free_bytes)
        .field("freed_bytes", freed_bytes)
        .field("removed", removed)
        .field("still_low", still_low)
        .field("folders", folders)
        .field("caches_bytes", caches_bytes)
        .field("held_bytes", held_bytes)
        .field("kept", kept)
        .field("unowned", unowned)
        .field("outside_bytes", outside_bytes);
}

}  // namespace nubo::runners
