#pragma once
// The events of other domains' changes, each in its fixed shape: to-dos, regions, world items,
// music, practice workspaces and reports. Each is appended in the caller's transaction.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/event_actor.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::todos {
struct Todo;
}
namespace nubo::regions {
struct Region;
}
namespace nubo::items {
struct WorldItem;
}
namespace nubo::music {
struct Track;
}
namespace nubo::reports {
struct Report;
}
namespace nubo::canvas {
struct Activity;
}

namespace nubo::event_builders {

// A "music.play" event carries at most this many tracks.
inline constexpr std::size_t kMaxPlayedTracks = 12;
inline constexpr std::array<std::string_view, 4> kMusicActions = {"play", "queue", "stop", "default"};

// A to-do event of `type`, naming the acting agent and person (looked up by name); the agent to
// notify, when given, gets an inbox item of the same kind.
Result<void> todo_event_in(core::db::Session& s, std::string_view type, const todos::Todo& todo,
                           const std::optional<Uuid>& by_agent, const std::optional<Uuid>& by_user,
                           const std::optional<Uuid>& notify_agent);
// A region event of `type` describing the region, by the agent when given.
Result<void> region_event_in(core::db::Session& s, std::string_view type, const regions::Region& region,
                             const std::optional<Uuid>& agent_id);
// An item event of `type`, marked private unless the item is a town object of a public region.
Result<void> item_event_in(core::db::Session& s, std::string_view type, const items::WorldItem& item);
// A quiet "music.play" event with at most kMaxPlayedTracks tracks; an action outside
// kMusicActions is refused.
Result<void> music_event_in(core::db::Session& s, const Uuid& owner_user_id, std::string_view action,
                            const std::vector<music::Track>& tracks, const std::optional<Uuid>& agent_id);
// A quiet "practice.updated" event with the workspace's practice settings.
Result<void> announce_practice_in(core::db::Session& s, const reports::Report& report, const events::EventActor& actor);
// A report event of `type` with the report's members (report_event_value).
Result<void> report_event_in(core::db::Session& s, std::string_view type, const reports::Report& report,
                             const events::EventActor& actor, bool quiet);
// The same with the canvas activity and whether the canvas changed.
Result<void> report_event_with_in(core::db::Session& s, std::string_view type, const reports::Report& report,
                                  const events::EventActor& actor, bool quiet,
                                  const std::optional<canvas::Activity>& activity, bool canvas_change);

}  // namespace nubo::event_builders
