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
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nubo::mcp {

using nlohmann::json;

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

private:
    bool aside_ = false;
    std::optional<Uuid> aside_session_{};

    core::Task<json> tool_call(const json& message, const json& params) const;
};

// Whether some definition bears this name for some agent in some session. A name that none bears
// is left to the dispatch, which answers it as an unknown tool.
bool defined_anywhere(std::string_view name);

}  // namespace nubo::mcp
