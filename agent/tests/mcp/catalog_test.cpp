// The catalogue of one request: the delivery mode a request names, what each mode lists, and the
// answers of find_tools, use_tool and a call of a tool that does not exist.
#include "agent/src/world/mcp/catalog.hpp"

#include "agent/src/world/mcp/tool.hpp"

#include "core/tests/support/env.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::mcp {
namespace {

json named(std::string name, std::string description = "Does things.") {
    return tool(name, description, json::object(), {});
}

std::vector<std::string> names(const std::vector<json>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.emplace_back(name_of(t));
    return out;
}

Catalog main_catalog(std::vector<json> tools, Delivery delivery = Delivery::index) {
    return Catalog{std::move(tools), "Nubo", delivery, 0};
}

TEST(Delivery, ReadFromTheRequest) {
    auto with = [](json mode) { return json{{"params", {{"_meta", {{"nubo/tools", mode}}}}}}; };
    EXPECT_EQ(Delivery::of_message(with(" INDEX ")), Delivery(Delivery::index));
    EXPECT_EQ(Delivery::of_message(with("\u00a0native\t")), Delivery(Delivery::native)) << "Unicode white space";
    EXPECT_EQ(Delivery::of_message(with("Full")), Delivery(Delivery::full));
    for (const json& none : {json("indexes"), json(""), json(3), json(nullptr), json::object()})
        EXPECT_EQ(Delivery::of_message(with(none)), std::nullopt) << none.dump();
    EXPECT_EQ(Delivery::of_message(json{{"params", json::object()}}), std::nullopt);
    EXPECT_EQ(Delivery::of_message(json{{"params", {{"_meta", "index"}}}}), std::nullopt);
    EXPECT_EQ(Delivery::of_message(json::array()), std::nullopt);
}

TEST(Catalog, EachModeLists) {
    std::vector<json> tools = {named("share_link"), named("world_agents"), named("read_docs"), named("features")};
    auto index = main_catalog(tools).listed();
    EXPECT_EQ(names(index), (std::vector<std::string>{"world_agents", "features", "find_tools", "use_tool"}))
        << "core tools in listing order, then the gateway";
    EXPECT_EQ(index[0], tools[1]);
    EXPECT_EQ(index[2]["description"],
              "Look up more Nubo tools by what you want to do and get their full definitions, then run them with "
              "use_tool. Pass words or select:name1,name2. With no query it lists every tool with a one-line summary. "
              "Other tools you can use: share_link, read_docs.");
    EXPECT_EQ(index[3]["inputSchema"]["required"], json::array({"name"}));
    EXPECT_EQ(index[3]["inputSchema"]["properties"]["arguments"],
              (json{{"type", "object"}, {"description", "The tool's arguments"}}));

    EXPECT_EQ(names(main_catalog({named("features"), named("world_agents")}).listed()),
              (std::vector<std::string>{"features", "world_agents"}))
        << "only core tools: no gateway";
    EXPECT_TRUE(main_catalog({}).listed().empty());

    auto native = main_catalog(tools, Delivery::native).listed();
    ASSERT_EQ(native.size(), 4u);
    EXPECT_EQ(native[0], tools[0]);
    EXPECT_EQ(native[1]["_meta"], (json{{"anthropic/alwaysLoad", true}}));
    EXPECT_EQ(native[3]["_meta"], (json{{"anthropic/alwaysLoad", true}}));
    EXPECT_EQ(main_catalog(tools, Delivery::full).listed(), tools);

    Catalog other{tools, "Other", Delivery::native, 4};
    EXPECT_EQ(other.listed(), tools) << "no core list: nothing marked";
    other.delivery = Delivery::index;
    EXPECT_EQ(names(other.listed()), (std::vector<std::string>{"find_tools", "use_tool"}));
}

TEST(Catalog, SummariesAndEntries) {
    const std::string long_sentence(120, 'a');
    struct Case {
        std::string description;
        std::string summary;
    } cases[] = {
        {"  List everything. Then more.", "List everything"},
        {"Ends in dots...", "Ends in dots"},
        {"No stop here.Really", "No stop here.Really"},
        {std::string(89, 'x') + "  yz more words", std::string(89, 'x') + "..."},
        {long_sentence + ". Second.", std::string(90, 'a') + "..."},
        {std::string(90, 'x'), std::string(90, 'x')},
        {"\u00e9" + std::string(90, 'x'), "\u00e9" + std::string(89, 'x') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(named("t", c.description)), c.summary) << c.description;
    EXPECT_EQ(summary(json{{"name", "t"}}), "");

    EXPECT_EQ(full_entry(tool("a_b", "Does a. And b.", json::object({{"x", string_param("X")}}), {"x"})),
              "## a_b\nDoes a. And b.\ninputSchema: "
              R"({"properties":{"x":{"description":"X","type":"string"}},"required":["x"],"type":"object"})");
    EXPECT_EQ(full_entry(json{{"name", 3}}), "## \n\ninputSchema: {}");
}

TEST(Catalog, Words) {
    EXPECT_EQ(words("Show_media of THE Tools, a b2 x\u00e9y42 and 3d"),
              (std::vector<std::string>{"show", "media", "b2", "y42", "3d"}));
}

TEST(Catalog, FindByNameAndSelection) {
    auto c = main_catalog({named("world_agents"), named("show_media", "Show pictures."), named("show_ui", "Cards."),
                           named("write_report", "Write one.")});
    auto every = c.find("  \t");
    EXPECT_EQ(every,
              "Every tool you can use besides the ones already in your list. Get full definitions with find_tools "
              "select:name1,name2.\n\n- show_media: Show pictures\n- show_ui: Cards")
        << "write_report is core in a main turn";
    EXPECT_EQ(c.find(" Show_MEDIA "), full_entry(c.tools[1]));
    EXPECT_EQ(c.find("WORLD_agents"), full_entry(c.tools[0])) << "core tools are found by name too";
    EXPECT_EQ(c.find("select:write_report, nosuch ,,show_ui,write_report,other"),
              full_entry(c.tools[3]) + "\n\n" + full_entry(c.tools[2]) + "\n\n" + full_entry(c.tools[3]) +
                  "\n\nNo tool named nosuch, other. Run find_tools with words to search, or with no query to list "
                  "everything.");
    EXPECT_EQ(c.find("select:nosuch"),
              "No tool named nosuch. Run find_tools with words to search, or with no query to list everything.");
    EXPECT_EQ(c.find("select: , ,"),
              "Name the tools after select:, for example select:create_canvas.\n\n- show_media: Show pictures\n- "
              "show_ui: Cards");
    EXPECT_TRUE(c.find("Select:show_ui").starts_with("2 matching tools.")) << "not a selection: searched as words";
}

TEST(Catalog, WordSearch) {
    std::vector<json> tools = {named("world_agents")};
    // Nine deferred tools that score: "canvas" is a name part (20) of eight and inside a name (10)
    // of one; "board" in a description adds 2.
    for (auto n : {"canvas_marks", "canvas_connect", "read_canvas", "canvas_layout", "search_canvases",
                   "canvas_add_items", "canvas_update_items", "create_canvas"})
        tools.push_back(named(n, "Works on a board."));
    tools.back()["description"] = "Makes one.";
    tools.push_back(named("canvasy", "Other."));
    tools.push_back(named("list_teams", "Teams."));
    auto c = main_catalog(tools);

    auto found = c.find("the canvas board");
    EXPECT_TRUE(found.starts_with("6 matching tools. Run one with use_tool.\n\n## canvas_add_items\n")) << found;
    auto also = found.substr(found.find("\n\nAlso matching: "));
    EXPECT_EQ(also,
              "\n\nAlso matching: create_canvas, search_canvases, canvasy. Get their definitions with find_tools "
              "select:name.");
    EXPECT_NE(found.find("## read_canvas"), std::string::npos);

    auto one = main_catalog({named("list_teams", "Teams.")}).find("teams");
    EXPECT_TRUE(one.starts_with("1 matching tools. Run one with use_tool.\n\n## list_teams")) << one;
    EXPECT_EQ(c.find(" to of a "),
              c.index_listing("No tool matches \"to of a\". Here is everything you can use besides the ones already "
                              "in your list."));
}

TEST(Catalog, NoteForAMissingTool) {
    auto c = main_catalog({named("show_ui"), named("list_teams"), named("show_media")});
    EXPECT_EQ(c.near("show_medias"), (std::vector<std::string>{"show_media", "show_ui"}));
    EXPECT_EQ(c.unknown_note("show_medias"),
              "There is no Nubo tool named \"show_medias\". Did you mean show_media, show_ui? Run find_tools with "
              "words to search, or with no query to list them.");
    EXPECT_EQ(c.unknown_note("nosuch_tool"),
              "There is no Nubo tool named \"nosuch_tool\". Run find_tools with words to search, or with no query to "
              "list them.");
}

TEST(Catalog, UseToolTarget) {
    struct Case {
        json arguments;
        std::string name;
        json target_arguments;
    } cases[] = {
        {{{"name", " show_ui "}, {"arguments", R"({"summary":"s"})"}}, "show_ui", {{"summary", "s"}}},
        {{{"name", "x"}, {"arguments", "[1,2]"}}, "x", json::array({1, 2})},
        {{{"name", "x"}, {"arguments", "not json"}}, "x", json::object()},
        {{{"name", "x"}, {"arguments", nullptr}}, "x", json::object()},
        {{{"name", "x"}, {"arguments", 5}}, "x", 5},
        {{{"arguments", {{"a", 1}}}}, "", {{"a", 1}}},
        {{{"name", 7}}, "", json::object()},
        {json::array(), "", json::object()},
    };
    for (const auto& c : cases) {
        auto target = use_tool_target(c.arguments);
        EXPECT_EQ(target.name, c.name) << c.arguments.dump();
        EXPECT_EQ(target.arguments, c.target_arguments) << c.arguments.dump();
    }
}

TEST(Delivery, ForABackEndAndModel) {
    testing::ScopedEnv on("WORLD_TOOL_INDEX", std::nullopt);
    struct Case {
        const char* backend;
        const char* model;
        std::optional<std::string> version;
        bool first_party;
        Delivery::Mode mode;
    };
    const Case cases[] = {
        {"claude", "sonnet", "2.1.7 (Claude Code)", true, Delivery::native},
        {"claude", "anthropic/claude-opus-4", "v2.2", true, Delivery::native},
        {"claude", "sonnet", "2.1.6", true, Delivery::index},
        {"claude", "sonnet", "2", true, Delivery::index},
        {"claude", "sonnet", "2.1.7", false, Delivery::index},
        {"claude", "gpt-5", "2.1.7", true, Delivery::index},
        {"claude", "sonnet", std::nullopt, true, Delivery::index},
        {"codex", "gpt-5", std::nullopt, false, Delivery::native},
        {"cursor", "x", std::nullopt, false, Delivery::index},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delivery_for(c.backend, c.model, c.version, c.first_party), c.mode) << c.backend << " " << c.model;
    testing::ScopedEnv off("WORLD_TOOL_INDEX", " off ");
    EXPECT_EQ(delivery_for("codex", "gpt-5", std::nullopt, false), Delivery::full);
}

}  // namespace
}  // namespace nubo::mcp
