// Shaping the person's roster: creating, removing and changing agents, and moving one to another
// device. Only for an agent that holds manage_agents, off a shared device.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

namespace {

constexpr std::string_view kOneEmoji = "One emoji";

// Follows the look guide of update_agent; it brings its own leading space.
constexpr std::string_view kVoicePiece =
    " voice is the in-app speech voice (Kokoro: female af_heart, af_bella, af_nicole, af_sarah, af_nova, af_sky, "
    "bf_emma, bf_isabella, bf_alice, bf_lily; male am_michael, am_fenrir, am_puck, am_adam, am_eric, am_liam, am_onyx, "
    "bm_george, bm_fable, bm_daniel, bm_lewis). Calls follow its gender. live_voice is the live call voice (female: "
    "eve, ara, luna, aurora, celeste, iris, liora, carina; male: leo, rex, orion, atlas, helix, kepler, rigel, castor; "
    "also zagan, altair, zenith, perseus, helios, lux, cosmo, ursa, sirius, lumen, naksh, sal). Without live_voice, "
    "calls pick one matching voice.";

json create_agent_tool() {
    return tool(
        "create_agent", "Create a new agent (a new resident of the world).",
        json::object(
            {{"name", string_param("Display name")},
             {"persona", string_param("Who they are, what they are good at, how they talk")},
             {"cli", string_param("claude, codex or cursor, default claude")},
             {"model", string_param("Model, default sonnet for claude")},
             {"avatar_emoji", string_param(kOneEmoji)},
             {"look", typed("object", look_guide("Appearance."))},
             {"gear", typed("object", "Quest gear they put on when they go do a task")},
             {"visibility", string_param("private (only your owner can use them; needed to hold environment keys) or "
                                         "public (anyone with write access can use it), default private")}}),
        {"name", "persona"});
}

json update_agent_tool(std::string_view clis) {
    return tool(
        "update_agent",
        "Change an agent: model, CLI, persona, name, look, quest gear, expertise tags or expertise. Any model name the "
        "CLI accepts works, including brand new ones (claude: opus, sonnet, haiku or a full model id; codex or cursor: "
        "a supported model id). A model change applies on the agent's next turn. Changing the CLI moves the agent to "
        "a new mind on the same device and carries their memory over with a handoff, right away or once their current "
        "work finishes.",
        json::object(
            {{"agent", string_param(kAgentNameOrSlug)},
             {"cli", string_param(clis)},
             {"model", string_param("Model name")},
             {"memory", string_param("Carry-over memory for a CLI change, optional for others (defaults to their "
                                     "recent quests), required when you change your own CLI")},
             {"name", string_param("New display name")},
             {"handle",
              string_param("New @handle: lowercase letters, digits and dashes. Fails when another agent, another "
                           "agent's old handle or a person already uses it (dashes are ignored when matching "
                           "mentions); the old one keeps working as an alias, and an agent can switch back to one of "
                           "its own old handles")},
             {"persona", string_param("New persona")},
             {"avatar_emoji", string_param(kOneEmoji)},
             {"look", typed("object", look_guide("Keys to change, merged over the current look (null removes a "
                                                 "key).") +
                                          std::string(kVoicePiece))},
             {"gear", typed("object")},
             {"visibility", string_param("private or public. Public agents can be used by everyone; only grant them "
                                         "keys the owner is fine with others using through them")},
             {"tags", string_list("Their expertise tags, replacing the old ones: at most 8 broad, lasting domains")},
             {"expertise", string_param("One or two sentences on what they are good at")},
             {"quest_context",
              one_of({"lean", "auto", "full"},
                     "How much of their main conversation their quests start with: lean (default, fresh session with "
                     "notes, persona, rules, repo notes and recent quests), auto (carries the chat while it is under "
                     "half the model window) or full (always carries the whole chat). Change it only when the owner "
                     "asks")},
             {"asking", one_of({"off", "ask_agent", "crew"},
                               "Whether their quest sessions may ask them questions: off (default), ask_agent (helpers "
                               "ask instead of guessing) or crew (they also split quests into 2 to 4 parts run by "
                               "helpers). Change it only when the owner asks")},
             {"crew_variants", list_of(cli_and_model(false), "Default CLI and model per crew helper, in order, up to "
                                                             "4; an empty entry lets Nubo pick a mix")}}),
        {"agent"});
}

json move_to_device_tool(std::string_view clis) {
    return tool(
        "move_to_device",
        concat({"Move an agent, or yourself, to another execution device: one of the person's desktop runners (by "
                "name) or \"cloud\" for the world server. Use devices first to see the options. An agent with history "
                "moves with a memory handoff: pass memory with everything the next self needs (required when you move "
                "yourself). Moving yourself happens right after this turn ends. You can switch CLI and model in the "
                "same move; desktop runners support ",
                clis,
                ". Naming the device the agent is already on with a new cli or model switches it in place."}),
        json::object(
            {{"agent", string_param("Agent name or slug, or your own name to move yourself")},
             {"device", string_param("Device name or id from devices, or cloud")},
             {"cli", string_param("CLI on the new device, optional, defaults to the current one")},
             {"model", string_param("Model on the new device, optional, defaults to the current one")},
             {"memory", string_param("Carry-over memory for the next self: who they are, people, tasks and outcomes, "
                                     "decisions, promises, what they were about to do")}}),
        {"agent", "device"});
}

}  // namespace

Tools roster_tools(std::string_view clis) {
    Tools out;
    out.push_back(create_agent_tool());
    out.push_back(tool(
        "remove_agent",
        "Remove an agent from the world for good: their memory, sessions, routines and thread are deleted. Main agents "
        "cannot be removed (make another agent main first), and you cannot remove yourself. Only do this when your "
        "person asks; if they may want it back, archive_agent keeps it.",
        json::object({{"agent", string_param(kAgentNameOrSlug)}}), {"agent"}));
    out.push_back(update_agent_tool(clis));
    out.push_back(move_to_device_tool(clis));
    return out;
}

}  // namespace nubo::mcp
