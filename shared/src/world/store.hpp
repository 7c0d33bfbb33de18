#pragma once
// WorldStore: the handle through which both programs read and change the world. It keeps no state
// of its own; every operation is one transaction on the shared pool. A change also has a
// synchronous form taking a Tx& (emit_in beside emit), declared in its domain's header, so that
// several changes compose inside one transaction.
#include "core/db/pool.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::links {
struct LinkedMessage;
struct FoundMessage;
}  // namespace nubo::links
namespace nubo::orgs {
struct Viewer;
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

namespace nubo::events {
struct NewEvent;
struct WorldEvent;
class EventActor;
}  // namespace nubo::events

namespace nubo::world {

struct InboxRequest;
struct InboxItem;
struct Notifications;
struct BellClear;
struct AgentMessage;
struct NewMessage;
struct WorldAgent;
struct KeyRotation;

class WorldStore {
public:
    explicit WorldStore(core::db::Pool pool) : pool_(std::move(pool)) {}
    const core::db::Pool& pool() const { return pool_; }

    // Appends an event, and the inbox item that points at it when one is asked for (emit.hpp).
    core::Task<Result<std::int64_t>> emit(events::NewEvent event, std::optional<InboxRequest> inbox) const;

    // Agents' inboxes (inbox.hpp). Each is one statement of its own.
    // Finishes the listed items with "done" or "failed", except a clarification hand-off that is
    // not being processed.
    core::Task<Result<void>> finish_inbox(std::vector<std::int64_t> ids, std::string status,
                                          std::optional<std::string> error) const;
    // Hands processing items back, ready at once, without counting the claim as an attempt.
    core::Task<Result<void>> repend_inbox(std::vector<std::int64_t> ids) const;
    // Requeues the items after a failure with the retry rules of requeue_inbox_sql.
    core::Task<Result<void>> requeue_inbox(std::vector<std::int64_t> ids, std::string error) const;
    // The agent's current turn is led by an item from Slack, GitHub or a web feed.
    core::Task<Result<bool>> outside_led_now(Uuid agent_id) const;

    // Reading the event log (feeds.hpp). Every list is oldest first.
    core::Task<Result<std::vector<events::WorldEvent>>> recent_events_in(std::optional<Uuid> agent_id, std::int64_t limit,
                                                                 std::optional<Uuid> org_id) const;
    core::Task<Result<std::vector<events::WorldEvent>>> recent_events(std::optional<Uuid> agent_id, std::int64_t limit) const;
    core::Task<Result<std::vector<events::WorldEvent>>> agent_feed(std::vector<std::string> types, std::optional<Uuid> agent_id,
                                                           std::optional<Uuid> org_id, std::int64_t limit) const;
    core::Task<Result<std::vector<events::WorldEvent>>> mcp_agent_feed(std::vector<std::string> types, Uuid org_id,
                                                               Uuid agent_id, std::optional<Uuid> viewer,
                                                               std::vector<Uuid> own_agents, std::int64_t limit) const;

    // The bell (bell.hpp).
    core::Task<Result<Notifications>> notifications(Uuid user_id, std::optional<Uuid> org_id, std::int64_t limit,
                                                    bool cleared) const;
    core::Task<Result<std::int64_t>> clear_notifications(Uuid user_id, std::optional<Uuid> org_id,
                                                         BellClear what) const;

    // Sends a live-only signal on world_signals at once; nothing is stored (live_signals.hpp).
    core::Task<Result<void>> signal(events::NewEvent event, std::optional<Uuid> org_id) const;

    // Chat messages (messages.hpp) and their threads (threads.hpp).
    core::Task<Result<AgentMessage>> insert_message(NewMessage message) const;
    core::Task<Result<AgentMessage>> insert_reply(NewMessage message, std::optional<Uuid> reply_to) const;
    core::Task<Result<std::optional<AgentMessage>>> find_message(Uuid id) const;
    core::Task<Result<std::vector<links::FoundMessage>>> find_messages_of(Uuid agent_id, std::string query,
                                                                          std::optional<std::string> kind,
                                                                          std::int64_t limit) const;
    core::Task<Result<std::optional<Uuid>>> reply_thread(std::vector<InboxItem> items, WorldAgent agent) const;
    core::Task<Result<std::optional<Uuid>>> agent_own_thread_root(Uuid agent_id, Uuid message_id) const;
    core::Task<Result<std::optional<Uuid>>> agent_thread_root(Uuid agent_id, Uuid message_id, Uuid person) const;
    core::Task<Result<std::string>> agent_thread_transcript(Uuid agent_id, Uuid root, std::int64_t limit) const;

    // Message references (message_links.hpp).
    core::Task<Result<std::optional<links::LinkedMessage>>> resolve_message(std::string reference,
                                                                            std::optional<Uuid> viewing_agent) const;
    core::Task<Result<bool>> sees_message_as(Uuid message_id, orgs::Viewer viewer) const;
    core::Task<std::string> expand_message_links(Uuid agent_id, std::string text) const;

    // The events of other domains' changes, in their fixed shapes (builders.hpp).
    core::Task<Result<void>> todo_event(std::string type, todos::Todo todo, std::optional<Uuid> by_agent,
                                        std::optional<Uuid> by_user, std::optional<Uuid> notify_agent) const;
    core::Task<Result<void>> region_event(std::string type, regions::Region region,
                                          std::optional<Uuid> agent_id) const;
    core::Task<Result<void>> item_event(std::string type, items::WorldItem item) const;
    core::Task<Result<void>> music_event(Uuid owner_user_id, std::string action, std::vector<music::Track> tracks,
                                         std::optional<Uuid> agent_id) const;
    core::Task<Result<void>> announce_practice(reports::Report report, events::EventActor actor) const;
    core::Task<Result<void>> report_event(std::string type, reports::Report report, events::EventActor actor,
                                          bool quiet) const;
    core::Task<Result<void>> report_event_with(std::string type, reports::Report report, events::EventActor actor, bool quiet,
                                               std::optional<canvas::Activity> activity, bool canvas_change) const;

    // One-time repairs of stored data at start (repairs.hpp). The key rotation and the feed
    // secrets write row by row outside a transaction; the full-disk requeue is one transaction.
    core::Task<Result<KeyRotation>> rotate_environment_key() const;
    core::Task<Result<std::uint64_t>> ensure_feed_secrets() const;
    core::Task<Result<std::uint64_t>> resume_disk_stranded() const;

private:
    core::db::Pool pool_;
};

}  // namespace nubo::world
