#pragma once
// The world's tool server for one agent run: the front that answers the Model Context Protocol
// (JSON-RPC 2.0) requests of a coding-agent program, the tool list that the run may see, and the
// entry of every tool call. nubo-api builds one per request on a lease; nubo-agent's stdio tool
// server builds one for its process. Nothing is kept between messages: a power granted or revoked,
// or a change of owner, shows in the next one.
#include "agent/src/world/mcp/catalog.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/world/store.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::runs {
struct AgentSession;
}
namespace nubo::schedules {
struct OwnedSchedule;
}
namespace nubo::quests {
struct TaskRef;
}

namespace nubo::mcp {

using nlohmann::json;

// A tool's answer: its reply text, or an error whose outermost sentence is the refusal.
using Reply = Result<std::string>;

// What a scoped subscribe or unsubscribe watches: the match, the note kept with the watch, and
// whether it is a Slack channel or thread.
struct WatchScope {
    json match;
    std::optional<std::string> note;
    bool slack = false;
};

// Numbered as catalogues keep it.
enum class SessionKind : std::uint8_t { main_turn = 0, task = 1, quick = 2, aside = 3 };

// What a tools/call comes to before the permission check: a call of a named tool, or an answer
// the catalogue gave without calling anything.
struct CallTarget {
    struct Call {
        std::string name;
        json arguments;
    };
    struct Answer {
        std::string text;
        bool is_error = false;
    };
    std::variant<Call, Answer> target;
};

// The product word in tool texts, and the owner word of feature guides.
inline constexpr std::string_view kLabel = "Nubo";
inline constexpr std::string_view kOwnerWord = "your owner";

class Server {
public:
    agents::WorldAgent agent{};
    // The handle through which tool calls act. Listing never touches it, so a server built only
    // to list tools may leave it out.
    std::optional<world::WorldStore> store{};
    bool task_session = false;            // a quest's work session or its follow-up
    bool shared_device = false;           // the run is on a device that is not the agent owner's own
    std::optional<Uuid> quest{};          // in a task session, the quest it works on
    std::optional<Uuid> quest_session{};  // the leased session, present exactly when `quest` is
    std::optional<Uuid> quick_session{};  // the leased session of a quick chat
    bool room_asking = false;             // the quest's asking setting is not "off"
    Delivery default_delivery = Delivery::full;

    // A side conversation forked from the agent's memory; set only through in_aside.
    bool aside() const { return aside_; }
    const std::optional<Uuid>& aside_session() const { return aside_session_; }
    // A copy that is an aside when `on`, with the session only then.
    Server in_aside(bool on, std::optional<Uuid> session) const;

    // Quick chat, else aside, else task session, else main turn.
    SessionKind kind() const;

    // Answers one message; nothing for a message that needs no answer (no "id", or not an object).
    core::Task<std::optional<json>> jsonrpc(json message) const;
    // The call a tools/call's params ask for; in index mode find_tools and use_tool are resolved.
    CallTarget unwrapped_call(const json& params, Delivery delivery) const;
    // The session's catalogue in the given mode, else the default one.
    Catalog catalog(std::optional<Delivery> delivery) const;

    // Every definition built for this server, in listing order, before the session filter.
    std::vector<json> tools() const;
    // Whether a tool of that name may be listed and called in this kind of session.
    bool allows(std::string_view name) const;
    // The session's tool list: tools() that allows() lets through, with the task-session texts.
    std::vector<json> listed_tools() const;
    // The room tools: ask_agent in a task session on a quest whose room takes questions; the
    // deciding side in a main turn.
    std::vector<json> room_tools() const;
    // Looking into and steering runs, devices, kit and the owner's settings, by owner and powers.
    std::vector<json> control_tools() const;
    // Governing the owner's other agents: only for an owned agent off a shared device.
    std::vector<json> govern_tools() const;
    // The key tools: only for an owned agent off a shared device that holds "govern".
    std::vector<json> key_tools() const;

    // Carries out one tool call: the reply text, or an error whose message is one sentence.
    core::Task<Result<std::string>> call(std::string name, json arguments) const;
    // The features tool's answer: the index without a name, else that feature's how-to.
    Result<std::string> feature_guide(std::optional<std::string_view> feature) const;

    // Powers. On a device someone else shared, the powers over people, agents, kit and governance
    // are never held; otherwise every power not revoked is.
    bool can(std::string_view power) const;
    Result<void> require(std::string_view power) const;
    // The agent's person, or the refusal for an agent without one.
    Result<Uuid> owner() const;
    // Whose sessions the caller may address: the owner's agents' (with oversee), else its own.
    // Exactly one of the pair is set: {agent, owner}.
    std::pair<std::optional<Uuid>, std::optional<Uuid>> session_scope() const;
    // Whether the caller reaches other people's agents through its person's organisation role.
    Result<bool> admin_reach_in(core::db::Session& s) const;
    // The agent a tool argument names, when the caller may reach it; an unreachable agent is
    // refused as one that does not exist. (Named apart from the `agent` record it resolves for.)
    Result<agents::WorldAgent> agent_in(core::db::Session& s, std::string_view reference) const;
    core::Task<Result<agents::WorldAgent>> resolve_agent(std::string reference) const;
    // An agent of the caller's own person, the caller included.
    Result<agents::WorldAgent> managed_agent_in(core::db::Session& s, std::string_view reference) const;
    // The caller without a reference; another agent of its person needs manage_agents.
    Result<agents::WorldAgent> other_managed_in(core::db::Session& s, const std::optional<std::string>& reference) const;
    // The session an agent's reference names: one of the sessions in session_scope() whose id
    // begins with the key, else the open task session of the one quest of the caller (or, with
    // oversee, of its person's agents) whose id begins with it.
    Result<runs::AgentSession> session_or_quest_session_in(core::db::Session& s, std::string_view reference) const;
    // Whether the caller may read and post in the channel.
    Result<void> check_channel_reach_in(core::db::Session& s, const Uuid& channel) const;
    // Whose subscriptions a call changes: the caller, or another agent of its person (which, when
    // `needs_manage`, takes manage_agents).
    Result<agents::WorldAgent> subscription_target_in(core::db::Session& s, const json& arguments,
                                                      bool needs_manage) const;
    // The scope of a scoped call (a Slack thread or channel, else scoped_watch's); none without one.
    Result<std::optional<WatchScope>> scoped_watch_in(core::db::Session& s, const json& arguments) const;
    // The id of the Slack channel of that name in the person's captured Slack of the last 30 days.
    Result<std::string> slack_channel_id_in(core::db::Session& s, std::string_view name) const;
    // A line feed and what the person's GitHub feed brings, or that it is off.
    Result<std::string> github_feed_note_in(core::db::Session& s) const;
    // The one schedule a text names among the named agent's, else the person's: an id prefix of 4
    // characters or more, else the exact name, else a part of the name (letter case aside).
    Result<schedules::OwnedSchedule> find_schedule_in(core::db::Session& s, const std::optional<std::string>& agent,
                                                      std::string_view text) const;
    // The quest a reference names in the caller's organisation, when the caller may act on it:
    // its own, or with oversee one of its person's; refusals name the verb.
    Result<quests::TaskRef> reachable_quest_in(core::db::Session& s, std::string_view reference,
                                               std::string_view verb) const;
    // The web address of one thing of the world that the caller names and may see.
    core::Task<Reply> share_link(json arguments) const;
    // The store, or the refusal of a server built only to list tools.
    Result<const world::WorldStore*> world() const;

private:
    bool aside_ = false;
    std::optional<Uuid> aside_session_{};

    core::Task<json> tool_call(const json& message, const json& params) const;
};

// Whether some definition bears this name for some agent in some session. A name that none bears
// is left to the dispatch, which answers it as an unknown tool.
bool defined_anywhere(std::string_view name);
// The key of a session reference: trimmed, then without a leading "session:" or "quest:",
// trimmed again.
std::string session_key(std::string_view reference);
// The match of a pull-request, repository or match scope of a subscribe call; none without one.
Result<std::optional<json>> scoped_watch(const json& arguments);
// One line of a schedule listing.
std::string schedule_line(const schedules::OwnedSchedule& schedule);
// The shortest gap in minutes between two firings that the expression's minute field allows;
// none when it fires at most once an hour or cannot be read.
std::optional<std::int64_t> cron_gap_minutes(std::string_view expression);
// The documentation site's path of a page name or a pasted documentation link.
Result<std::string> docs_path(std::string_view page);
// The page's Markdown, cut to 120000 bytes with a marker; "features" is answered here.
core::Task<Result<std::string>> read_docs(std::string page);
// The channel's own link in the workspace of a Slack link; none for a link that is not https.
std::optional<std::string> channel_link(std::string_view link, std::string_view channel);
// The quest's session whose changes a link opens: the one won attempt, else the latest session
// that is no attempt, else the only candidate (task sessions with a folder, not lost).
Result<Uuid> quest_diff_session(const std::vector<runs::AgentSession>& sessions);
// Whether a side conversation that a quest question started may call the tool: reading tools only.
bool question_tool_allowed(std::string_view name);

}  // namespace nubo::mcp
