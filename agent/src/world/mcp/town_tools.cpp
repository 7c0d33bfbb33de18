// Furnishing the person's town, small lists on their board, and changing what already stands.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

namespace {

constexpr std::string_view kNoteColour =
    "Sticky note colour on the person's board: lemon, mint, rose, aqua, honey, seafoam, coral or sand";
constexpr std::string_view kNoteSize =
    "Sticky note size: small (short, scrolls), medium (default) or large (two columns wide)";
constexpr std::string_view kNotePosition = "Place on the board, 1 is first; notes without one come after, oldest first";

}  // namespace

Tools town_tools() {
    Tools out;
    json opens = typed("object", "What walking in opens, optional");
    opens["properties"] = json::object(
        {{"kind", one_of({"channel", "quest", "list", "url", "challenge", "region", "surface"})},
         {"ref", string_param("Channel name, quest id, list or challenge name or id, URL, region name, or surface "
                              "name")}});
    opens["required"] = json::array({"kind", "ref"});
    out.push_back(tool(
        "place_building",
        "Build a building in your person's Nubo, in the home town unless you name a region. It appears on the map on a "
        "free spot with a sign showing its name. With opens, walking in opens something: a channel, quest, list, url, "
        "challenge, region or an app surface (timers, schedules, sessions, workshop, terminal, devices, inbox, usage, "
        "feeds).",
        json::object({{"name", string_param("Name on the sign")},
                      {"region", string_param("Region name, slug or id from list_regions, optional; defaults to the "
                                              "home town")},
                      {"opens", std::move(opens)},
                      {"roof", string_param("Roof colour, a CSS hex like #b8513a, optional")},
                      {"wall", string_param("Wall colour, hex, optional")},
                      {"awning", string_param("Awning colour, hex, optional")},
                      {"note", string_param("What the building is for, optional")}}),
        {"name"}));
    out.push_back(
        tool("place_decoration",
             "Place decorations in Nubo, in the home town unless you name a region: tree, blossom, autumn, pine, bush, "
             "flowers, rock, lamp, bench, planter, crate, barrel, sign.",
             json::object({{"kind", string_param("One of the decoration kinds")},
                           {"region", string_param("Region name, slug or id, optional; defaults to the home town")},
                           {"count", typed("integer", "How many, 1 to 12")},
                           {"color", string_param("Flower or planter colour, hex, optional")},
                           {"name", string_param("Label for this group, optional")}}),
             {"kind"}));
    out.push_back(tool("add_critter",
                       "Add a critter that wanders around the home town or a region: a cat, dog, fox, rabbit, duck, "
                       "owl, raccoon, panda, bear and so on.",
                       json::object({{"name", string_param("Its name")},
                                     {"region", string_param("Region name, slug or id, optional; defaults to the home "
                                                             "town")},
                                     {"species", string_param("What it is")},
                                     {"color", string_param("Fur or feather colour, hex, optional")}}),
                       {"name", "species"}));
    out.push_back(tool(
        "set_timer",
        "Set a timer. Without then it is the person's alarm: it goes on their To do list as a to-do that pings them "
        "once (chime and notification) when it goes off, and they strike it off when done. With then it is your own "
        "reminder: you are woken to do that and the person is not pinged, so use then for checking back on something "
        "yourself. Before setting a reminder, check list_items (and list_todos for the person's timers) so you never "
        "stack a second one for the same thing. For anything regular (checking a PR, a feed, a deploy every few "
        "minutes) use create_schedule, not a new reminder each time one fires. Give minutes from now or an exact time.",
        json::object({{"label", string_param("What the timer is for")},
                      {"minutes", typed("number", "Minutes from now")},
                      {"at", string_param("Exact time, RFC 3339")},
                      {"then", string_param("What you will do when it fires, optional")}}),
        {"label"}));
    out.push_back(tool("make_list",
                       "Make a named checklist (shopping list, packing list, steps) that the person can see and tick "
                       "off. For things the person needs to do, use add_todo instead: it goes on their one To do list "
                       "with aging and pings.",
                       json::object({{"title", string_param("List title")},
                                     {"items", string_list()},
                                     {"color", string_param(kNoteColour)},
                                     {"size", string_param(kNoteSize)},
                                     {"position", typed("integer", kNotePosition)}}),
                       {"title"}));
    out.push_back(tool("update_list",
                       "Change a checklist: add items, tick or untick items, remove items, or restyle its sticky note "
                       "on the person's board (color, size, position). Items are matched by text or position "
                       "(1-based).",
                       json::object({{"list", string_param("List title or id")},
                                     {"add", string_list()},
                                     {"check", string_list()},
                                     {"uncheck", string_list()},
                                     {"remove", string_list()},
                                     {"color", string_param(kNoteColour)},
                                     {"size", string_param(kNoteSize)},
                                     {"position", typed("integer", kNotePosition)}}),
                       {"list"}));
    out.push_back(tool("list_items",
                       "See the buildings, decorations, critters, portals, characters, timers and lists in the home "
                       "town, or in one region.",
                       json::object({{"kind", string_param("Filter by kind, optional")},
                                     {"region", string_param("Region name, slug or id, optional; defaults to the home "
                                                             "town")}}),
                       {}));
    out.push_back(tool("remove_item",
                       "Remove a building, decoration group, critter, portal, character, challenge, adventure, timer "
                       "or list of your person's by name or id.",
                       json::object({{"item", string_param("Name or id")}}), {"item"}));
    return out;
}

json edit_item_tool() {
    json dialogue = typed("array", "Character script, same shape as add_npc");
    dialogue["items"] = typed("object");
    json agent = {{"type", json::array({"string", "null"})},
                  {"description", "Agent handle, name or id who staffs the character; none or null unstaffs it"}};
    json reading = string_list();
    reading["description"] = "Lesson reading: your person's reports or workspaces, the full new list";
    json challenges = string_list();
    challenges["description"] = "Course lessons in order, names or ids";
    return tool(
        "edit_item",
        "Change something already in your person's Nubo without rebuilding it. Any item: name. Building: roof, wall, "
        "awning, note, opens. Character: persona, greeting, look, dialogue, agent (staff it with one of your person's "
        "agents, or none to unstaff). Portal: label, to. Lesson (challenge): any create_challenge field (title, "
        "prompt, "
        "hints, rubric, tests, choices, correct, skill, difficulty, minutes, xp), reading, coach, course (moves it to "
        "the end of that course); a lesson cannot switch to or from a practice workspace. Course (adventure): story, "
        "challenges (the full new order), skill, folder, coach. Lists use update_list.",
        json::object({{"item", string_param("Name or id")},
                      {"name", string_param("New name")},
                      {"roof", string_param("Building roof colour, hex")},
                      {"wall", string_param("Building wall colour, hex")},
                      {"awning", string_param("Building awning colour, hex")},
                      {"note", string_param("Building note")},
                      {"opens", typed("object",
                                      "What walking into the building opens, same shape as place_building; null "
                                      "clears it")},
                      {"persona", string_param("Character persona")},
                      {"greeting", string_param("Character greeting")},
                      {"look", typed("object", look_guide("Character sprite hints."))},
                      {"dialogue", std::move(dialogue)},
                      {"agent", std::move(agent)},
                      {"label", string_param("Portal sign text")},
                      {"to", string_param("Portal destination region, or hearth")},
                      {"title", string_param("Challenge title")},
                      {"prompt", string_param("Challenge text")},
                      {"hints", string_list()},
                      {"rubric", string_param("Challenge rubric, private")},
                      {"tests", typed("object")},
                      {"choices", string_list()},
                      {"correct", {{"type", "array"}, {"items", typed("integer")}}},
                      {"skill", string_param("Challenge skill")},
                      {"difficulty", string_param("easy, medium or hard")},
                      {"minutes", typed("integer")},
                      {"xp", typed("integer")},
                      {"reading", std::move(reading)},
                      {"coach", string_param("Lesson or course coach: agent name or slug, or none")},
                      {"course", string_param("Course name or id to move a lesson into")},
                      {"folder", string_param("Course reports folder")},
                      {"story", string_param("Course story")},
                      {"challenges", std::move(challenges)}}),
        {"item"});
}

}  // namespace nubo::mcp
