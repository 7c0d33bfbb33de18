#include "shared/src/features/features.hpp"

#include "core/http/params.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "shared/src/features/guides.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>

namespace nubo::features {

namespace {

using Tools = std::string_view;
using K = LinkRule::Kind;

constexpr Tools kCards[] = {"show_ui", "write_report"};
constexpr Tools kMedia[] = {"show_media", "get_upload"};
constexpr Tools kMilestones[] = {"create_task", "update_task", "my_quest"};
constexpr Tools kLifecycle[] = {"pause_agent", "resume_agent", "archive_agent", "unarchive_agent", "remove_agent"};
constexpr Tools kStorage[] = {"storage", "clean_up"};
constexpr Tools kBoard[] = {"set_timer",       "make_list",    "update_list", "add_todo",
                            "suggest_actions", "complete_todo", "list_todos", "list_items"};
constexpr Tools kKit[] = {"kit", "environment_keys", "setup_status"};
constexpr Tools kSetup[] = {"setup_status", "devices", "environment_keys", "check_provider"};
constexpr Tools kWorkshop[] = {"start_folder_session", "devices",     "setup_status",
                               "ask_to_use_apps",      "ask_for_browser_help", "share_link"};
constexpr Tools kApp[] = {"manage_tabs"};
constexpr Tools kTeams[] = {"list_teams", "create_task", "find_expert", "update_task"};
constexpr Tools kSchedules[] = {"subscribe", "unsubscribe", "list_feeds"};
constexpr Tools kPrActions[] = {"pr_action", "list_schedules", "delete_schedule"};
constexpr Tools kReports[] = {"write_report", "update_report", "list_reports", "get_report"};
constexpr Tools kCanvas[] = {"create_canvas", "canvas_add_items", "canvas_update_items", "canvas_connect",
                             "canvas_layout", "canvas_marks",     "read_canvas",         "search_canvases",
                             "update_report", "share_link"};
constexpr Tools kAcademy[] = {"create_course", "create_challenge", "list_challenges", "edit_item",
                              "grade_attempt", "progress_of",      "list_reports"};
constexpr Tools kQuestOptions[] = {"create_task",    "update_task",    "approve_plan",
                                   "set_time_limit", "request_review", "set_reviewer"};
constexpr Tools kQuestQuestions[] = {"answer_question", "pass_up",     "room_members", "my_sessions", "find_messages",
                                     "update_agent",    "create_task", "update_task",  "set_rule"};
constexpr Tools kFailures[] = {"run_log", "run_history", "retry_run", "stop_run"};
constexpr Tools kDrafts[] = {"message_session"};
constexpr Tools kLinks[] = {"share_link", "read_docs"};
constexpr Tools kControl[] = {"world_usage", "devices",  "rules",    "setup_status",  "run_history",
                              "run_log",     "stop_run", "retry_run", "notifications", "manage_tabs"};
constexpr Tools kPeople[] = {"list_channels",  "post_to_channel", "read_thread",
                             "create_channel", "message_agent",   "ask_aside"};
constexpr Tools kStarterTeam[] = {"set_up_starter_team", "world_agents"};
constexpr Tools kConnectors[] = {"install_mcp_server", "environment_keys", "kit"};
constexpr Tools kOnboarding[] = {"install_skill", "create_task", "show_ui", "create_agent", "equip"};
constexpr Tools kSuggestQuests[] = {"add_todo"};
constexpr Tools kQuickChats[] = {"offer_memory"};
constexpr Tools kBrowsers[] = {"show_browsers"};
constexpr Tools kPlaces[] = {"list_regions", "list_challenges", "progress_of", "list_items"};
constexpr Tools kVoice[] = {"setup_status"};

constexpr Audience kMainOnly[] = {Audience::main};
constexpr Audience kMainAndQuest[] = {Audience::main, Audience::quest};
constexpr LinkRule kWorkshopRules[] = {{K::uuid, "workbench", ""}, {K::same_as, "diff", "workbench"}};
constexpr LinkRule kCanvasRules[] = {{K::uuid, "report", ""}, {K::equals, "workspace", "1"}, {K::token, "item", ""}};

const Feature kCatalogue[] = {
    {"cards", "Cards and charts in chat",
     "a chart, table, Gantt, flame graph, form or buttons when layout beats prose (show_ui); Diff for one changed "
     "file, Patch for an attached git patch. Never ASCII art.",
     kCards, guides::kCards, std::nullopt, std::nullopt},
    {"media", "Screenshots, recordings and images",
     "show a screenshot, recording or image instead of describing how something looks (show_media).", kMedia,
     guides::kMedia, std::nullopt, std::nullopt},
    {"milestones", "Milestones on quests",
     "a checklist {owner} watches fill in, never an approval gate: give quests with more than one real step 3 to 6 "
     "short milestones (create_task, or start_task when it has none).",
     kMilestones, guides::kMilestones, std::nullopt, std::nullopt},
    {"agent_lifecycle", "Pause, archive or delete agents", std::nullopt, kLifecycle, guides::kAgentLifecycle,
     std::nullopt, std::nullopt},
    {"storage", "Storage and cleanup", std::nullopt, kStorage, guides::kStorage, std::nullopt, std::nullopt},
    {"run", "Run button on commands",
     "a command only {owner} can run (a sign-in, an install, a check on their Mac) goes alone in a fenced bash "
     "block; they press Run and the output comes back to you.",
     {}, guides::kRun, std::nullopt, std::nullopt},
    {"board", "Reminders, lists and to-dos",
     "\"remind me\", \"keep a list\", \"I need to\" become a real timer, list or to-do (set_timer, make_list, "
     "add_todo), never a promise in chat; todo:<id> or list:<id> shows its live card, update_list moves or "
     "restyles board notes.",
     kBoard, guides::kBoard,
     Surface{"keep a reminder, list or decision where it will not get lost in chat",
             "use todo:<id> or list:<id>, which opens its live card", false},
     std::nullopt},
    {"kit", "Skills and MCP servers",
     "an ability you lack is often one skill or MCP server away (kit lists what is installed; install_skill and "
     "install_mcp_server add more when you hold install).",
     kKit, guides::kKit, std::nullopt, std::nullopt},
    {"setup", "Setup cards: switch things on from chat",
     "when something must be switched on or installed first (a device, a CLI sign-in, Slack capture, the browser, "
     "Mac apps, the GitHub feed), call setup_status and put setup:<key> alone on a line for a one-click fix card.",
     kSetup, guides::kSetup,
     Surface{"check devices or switch on a capability that the work needs",
             "put open:devices on its own line; call setup_status and use setup:<key> only when setup is needed",
             false},
     std::nullopt},
    {"workshop", "Quest Zerudoro, diffs and live folders",
     "pair live in a folder on {owner}'s Mac with no quest, branch or pull request (start_folder_session); "
     "share_link kind quest-diff opens a quest's changes there; a real browser and app control in quests on their "
     "Mac.",
     kWorkshop, guides::kWorkshop,
     Surface{"see the files and changes behind a quest, or pair live in a shared folder",
             "share_link kind quest-diff with quest:<id> opens that quest's changes in the Zerudoro", false},
     FeatureLaunch{"2026-11-27", "2027-01-27", kMainOnly,
                   "When {owner} would benefit from seeing what a quest changed, use share_link kind quest-diff with "
                   "its real quest:<id> and include that link in this reply. It opens the right quest directly in "
                   "the Zerudoro diff. Skip it when seeing files would not help.",
                   "/world", kWorkshopRules}},
    {"terminals",
     "Terminal tabs, splits and docking",
     "open:terminal alone on a line opens {owner}'s terminals: many shells across their devices, split, tabbed and "
     "docked beside Nubo.",
     {},
     guides::kTerminals,
     Surface{"work in several shells beside Nubo, across one or more devices",
             "put open:terminal on its own line; setup:terminal is only for turning it on", false},
     std::nullopt},
    {"app", "Cmd K, quotes and tabs",
     "{owner} opens anything from Cmd K, quotes any text to you and drags chats, pages, quests, terminals and "
     "browsers into docked or split tabs; when they ask, manage_tabs opens or moves their tabs, like a report "
     "beside the chat.",
     kApp, guides::kApp, std::nullopt, std::nullopt},
    {"teams", "Parts of a quest and teams",
     "split genuinely parallel work among several agents and keep it together: quest:<id> for the whole, team:<id> "
     "for a lasting team.",
     kTeams, guides::kTeams,
     Surface{"split genuinely parallel work among several agents and keep it together",
             "use quest:<id> for the whole and team:<id> for a lasting team", false},
     std::nullopt},
    {"schedules", "Watches, schedules and feeds", std::nullopt, kSchedules, guides::kSchedules, std::nullopt,
     std::nullopt},
    {"pr-actions", "Pull request actions", std::nullopt, kPrActions, guides::kPrActions, std::nullopt, std::nullopt},
    {"reports", "Reports library",
     "lasting write-ups, comparisons and decisions go in a report, not chat: open with Metric, Chart or Table ui "
     "blocks, add Buttons for proposed next steps, then reply with report:<id> alone on a line.",
     kReports, guides::kReports,
     Surface{"keep a lasting write-up, comparison or decision outside the chat scroll",
             "put report:<id> on its own line so it opens as a card and in Reports", true},
     std::nullopt},
    {"canvas", "Workspaces",
     "visual, shared, multi-part or sustained work lives on one workspace board (create_canvas; canvas_layout tidies "
     "it); show its [Open workspace](the real link) in the same reply.",
     kCanvas, guides::kCanvas,
     Surface{"follow or shape visual, shared, multi-part or sustained work on one live board",
             "create or reuse the quest-linked workspace, then show [Open workspace](the real link) in the reply or "
             "final report, never an extra message",
             true},
     FeatureLaunch{"2026-11-27", "2027-01-27", kMainAndQuest,
                   "When this work genuinely benefits from a visual or shared board, create or reuse one quest-linked "
                   "workspace and fill it with the work. Once ready, put [Open workspace](the real workspace link) in "
                   "the current owner reply or the quest's final report. Use the quest ref while it is still being "
                   "prepared. Skip ordinary short work, and never add a message, turn or wake just to showcase it.",
                   "/world", kCanvasRules}},
    {"academy", "The Academy: courses, lessons and workspace practice", std::nullopt, kAcademy, guides::kAcademy,
     std::nullopt, std::nullopt},
    {"quest-options", "How a quest runs",
     "quest:<id> alone on a line opens a quest's room; offer a crew for big parallel work.", kQuestOptions,
     guides::kQuestOptions,
     Surface{"start, follow or change a quest and how it runs",
             "put quest:<id> on its own line to open its room; offer a crew for big parallel work", false},
     std::nullopt},
    {"quest-questions", "Quest questions and crews", std::nullopt, kQuestQuestions, guides::kQuestQuestions,
     std::nullopt, std::nullopt},
    {"failures", "When a quest fails", std::nullopt, kFailures, guides::kFailures, std::nullopt, std::nullopt},
    {"drafts", "Drafts for anything sent as the owner", std::nullopt, kDrafts, guides::kDrafts, std::nullopt,
     std::nullopt},
    {"links", "Links, refs and Nubo docs", std::nullopt, kLinks, guides::kLinks, std::nullopt, std::nullopt},
    {"control", "Budgets, pauses, models and devices", std::nullopt, kControl, guides::kControl, std::nullopt,
     std::nullopt},
    {"people", "People, channels and trust", std::nullopt, kPeople, guides::kPeople, std::nullopt, std::nullopt},
    {"starter-team", "A starter team", std::nullopt, kStarterTeam, guides::kStarterTeam, std::nullopt, std::nullopt},
    {"connectors", "Gmail, Drive, Calendar, Notion and Linear", std::nullopt, kConnectors, guides::kConnectors,
     std::nullopt, std::nullopt},
    {"onboarding", "A proposed setup from how someone works", std::nullopt, kOnboarding, guides::kOnboarding,
     std::nullopt, std::nullopt},
    {"suggest-quests", "Suggested quests", std::nullopt, kSuggestQuests, guides::kSuggestQuests, std::nullopt,
     std::nullopt},
    {"quick-chats", "Quick chats and thread replies", std::nullopt, kQuickChats, guides::kQuickChats, std::nullopt,
     std::nullopt},
    {"browsers", "Watching agents browse", std::nullopt, kBrowsers, guides::kBrowsers, std::nullopt, std::nullopt},
    {"places", "Nubo places, the Academy and music", std::nullopt, kPlaces, guides::kPlaces, std::nullopt,
     std::nullopt},
    {"voice", "Voice, spoken messages and calls", std::nullopt, kVoice, guides::kVoice, std::nullopt, std::nullopt},
    {"tools", "Tools that load on demand", std::nullopt, {}, guides::kTools, std::nullopt, std::nullopt},
};

constexpr std::string_view kPromptOpening =
    "What Nubo can do. Use a feature when it genuinely fits {owner}'s work and mention it; infer intent, never "
    "keyword-match or force one. Offer a change of {owner}'s settings only once, and note in your notes that you "
    "offered it so you do not offer it again. Call features with its name before first use. When asked what you can "
    "do, give up to four choices for the work at hand.";
constexpr std::string_view kPromptClosing =
    "features with no name lists the rest: watches, schedules, failures, drafts, links, control, quick chats, voice "
    "and more.";
constexpr std::string_view kNavigationOpening =
    "Useful Nubo surfaces. Infer intent from this work, never match keywords or force one:";
constexpr std::string_view kLaunchHeading = "[new Nubo feature, use only if it genuinely fits this work]";

std::string fill_owner(std::string text, std::string_view owner) {
    core::text::replace_all(text, "{owner}", owner);
    return text;
}

std::optional<Date> parse_date(std::string_view s) {
    int y = 0;
    unsigned m = 0, d = 0;
    auto number = [&](std::string_view part, auto& out) {
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return ec == std::errc{} && end == part.data() + part.size();
    };
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    if (!number(s.substr(0, 4), y) || !number(s.substr(5, 2), m) || !number(s.substr(8, 2), d)) return std::nullopt;
    Date date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!date.ok()) return std::nullopt;
    return date;
}

bool open_for(const FeatureLaunch& launch, Date date, Audience audience) {
    if (std::find(launch.audiences.begin(), launch.audiences.end(), audience) == launch.audiences.end()) return false;
    auto start = parse_date(launch.start), end = parse_date(launch.end);
    return start && end && *start <= date && date <= *end;
}

// Form decoding: percent escapes and "+" as a space; text that does not decode stays as written.
std::string form_decode(std::string_view s) {
    auto decoded = core::http::percent_decode(s, true);
    return decoded ? std::move(*decoded) : std::string(s);
}

// How often the parameter occurs, and its first value.
std::pair<std::size_t, std::string> query_occurrences(const core::url::Url& url, std::string_view name) {
    std::pair<std::size_t, std::string> out{0, {}};
    if (!url.query) return out;
    std::string_view q = *url.query;
    while (true) {
        auto amp = q.find('&');
        auto pair = q.substr(0, amp);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            if (form_decode(pair.substr(0, eq)) == name) {
                if (out.first++ == 0) out.second = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
            }
        }
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return out;
}

bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool rule_holds(const core::url::Url& url, const LinkRule& rule) {
    auto value = query_value(url, rule.name);
    switch (rule.kind) {
        case K::equals: return value && *value == rule.value;
        case K::uuid: return value && value->size() == 36 && core::parse_uuid(*value);
        case K::same_as: {
            auto other = query_value(url, rule.value);
            return value && other && *value == *other;
        }
        case K::token:
            return value && !value->empty() && value->size() <= 40 && std::all_of(value->begin(), value->end(), token_char);
    }
    return false;
}

bool link_boundary(char32_t c) {
    return c == '"' || c == '\'' || c == '(' || c == '<' || c == '[' || core::text::is_white_space(c);
}

// Every place where a link may start, in order.
std::vector<std::size_t> links_in(std::string_view text) {
    auto lower = core::text::lower_ascii(text);
    std::vector<std::size_t> out;
    for (std::string_view needle : {"https://", "http://", "/world"}) {
        for (auto at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at + 1)) {
            if (at == 0 || link_boundary(core::text::code_point_before(text, at))) out.push_back(at);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::size_t link_length(std::string_view rest) {
    auto lower = core::text::lower_ascii(rest.substr(0, 9));
    std::size_t from = 0;
    if (lower.starts_with("http://[") || lower.starts_with("https://[")) {
        auto close = rest.find(']');
        if (close != std::string_view::npos) from = close + 1;
    }
    for (std::size_t i = from; i < rest.size();) {
        auto at = i;
        auto c = core::text::next_code_point(rest, i);
        if (core::text::is_white_space(c) || c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == ']')
            return at;
    }
    return rest.size();
}

constexpr std::string_view kIndexHeading = "Nubo features. Call features again with one name for the how-to.";
constexpr std::string_view kNotAvailableTail =
    ". Some tools exist only inside a quest or only in a main session, and others need a power you do not hold; from "
    "a quest, put that step in your report.";

}  // namespace

std::span<const Feature> catalogue() { return kCatalogue; }

std::string normal(std::string_view name) {
    auto out = core::text::lower_ascii(core::text::trim(name));
    std::replace_if(out.begin(), out.end(), [](char c) { return c == ' ' || c == '_'; }, '-');
    return out;
}

const Feature* find(std::string_view name) {
    auto n = normal(name);
    for (const auto& f : kCatalogue)
        if (normal(f.key) == n) return &f;
    auto tool = core::text::trim(name);
    for (const auto& f : kCatalogue)
        if (std::find(f.tools.begin(), f.tools.end(), tool) != f.tools.end()) return &f;
    if (n.empty()) return nullptr;
    auto spaced = n;
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    for (const auto& f : kCatalogue) {
        if (normal(f.key).starts_with(n) || core::text::lower_ascii(f.title).find(spaced) != std::string::npos)
            return &f;
    }
    return nullptr;
}

Result<std::string> guide(std::string_view name, std::string_view owner,
                          const std::function<bool(std::string_view)>& has_tool) {
    const Feature* f = find(name);
    if (!f) {
        std::vector<std::string_view> known;
        for (const auto& row : kCatalogue) known.push_back(row.key);
        return std::unexpected(Error(fmt::format("no feature called {}. Known: {}", name, fmt::join(known, ", "))));
    }
    std::string out(f->title);
    out += '\n';
    out += f->guide;
    if (f->surface) out += fmt::format("\nWhere it fits: {}. Open it: {}.", f->surface->when, f->surface->how);
    std::vector<std::string_view> missing;
    for (auto tool : f->tools)
        if (!has_tool(tool)) missing.push_back(tool);
    if (!missing.empty())
        out += fmt::format("\nNot available to you in this session: {}{}", fmt::join(missing, ", "), kNotAvailableTail);
    return fill_owner(std::move(out), owner);
}

std::string index(std::string_view owner) {
    std::string out(kIndexHeading);
    for (const auto& f : kCatalogue) {
        out += fmt::format("\n- {}: {}", f.key, f.title);
        if (f.surface) out += fmt::format(". To {}: {}.", f.surface->when, f.surface->how);
    }
    return fill_owner(std::move(out), owner);
}

std::string prompt_block() {
    std::string out(kPromptOpening);
    for (const auto& f : kCatalogue) {
        if (!f.hint) continue;
        out += "\n- ";
        out += f.key;
        out += ": ";
        out += *f.hint;
    }
    out += "\n";
    out += kPromptClosing;
    return out;
}

namespace {

// The opening, then "- title: when; how." for each feature with a surface (those listed for
// quests only, when asked), the title set between `mark`s, "{owner}" filled.
std::string surface_map(std::string out, std::string_view owner, bool quests_only, std::string_view mark) {
    for (const auto& f : kCatalogue) {
        if (!f.surface || (quests_only && !f.surface->in_quests)) continue;
        out += "\n- ";
        out += mark;
        out += f.title;
        out += mark;
        out += ": ";
        out += f.surface->when;
        out += "; ";
        out += f.surface->how;
        out += ".";
    }
    return fill_owner(std::move(out), owner);
}

}  // namespace

std::string docs(std::string_view owner) { return surface_map("# Where things are in Nubo\n", owner, false, "**"); }

std::string quest_navigation_prompt(std::string_view owner) {
    return surface_map(std::string(kNavigationOpening), owner, true, "");
}

bool has_active_launch(Date date, Audience audience) {
    return std::any_of(std::begin(kCatalogue), std::end(kCatalogue),
                       [&](const Feature& f) { return f.launch && open_for(*f.launch, date, audience); });
}

std::string launch_prompt(Date date, Audience audience, std::uint64_t seed, const std::vector<std::string>& shown) {
    std::vector<const Feature*> candidates;
    for (const auto& f : kCatalogue) {
        if (f.launch && open_for(*f.launch, date, audience) &&
            std::find(shown.begin(), shown.end(), f.key) == shown.end())
            candidates.push_back(&f);
    }
    if (candidates.empty()) return {};
    const Feature& pick = *candidates[seed % candidates.size()];
    std::string out(kLaunchHeading);
    out += "\n- ";
    out += pick.title;
    out += ": ";
    out += pick.launch->text;
    return out;
}

std::optional<std::string> query_value(const core::url::Url& url, std::string_view name) {
    auto [count, value] = query_occurrences(url, name);
    if (count != 1) return std::nullopt;
    return value;
}

std::vector<std::string> launch_exposures_from(std::string_view text, std::string_view app_url) {
    auto base = core::url::parse(app_url);
    if (!base || (base->scheme != "http" && base->scheme != "https")) return {};
    auto origin = base->origin();
    std::vector<core::url::Url> kept;
    std::size_t taken_end = 0;
    for (auto start : links_in(text)) {
        if (start < taken_end) continue;
        auto link = text.substr(start, link_length(text.substr(start)));
        taken_end = start + link.size();
        while (!link.empty() && std::string_view(".,!:;").find(link.back()) != std::string_view::npos)
            link.remove_suffix(1);
        auto url = core::url::parse(link);
        if (!url && link.starts_with('/') && origin) url = core::url::parse(*origin + std::string(link));
        if (url && url->origin() == origin) kept.push_back(std::move(*url));
    }
    std::vector<std::string> out;
    for (const auto& f : kCatalogue) {
        if (!f.launch) continue;
        const auto& launch = *f.launch;
        bool shown = std::any_of(kept.begin(), kept.end(), [&](const core::url::Url& url) {
            return url.path == launch.path &&
                   std::all_of(launch.rules.begin(), launch.rules.end(),
                               [&](const LinkRule& rule) { return rule_holds(url, rule); });
        });
        if (shown) out.emplace_back(f.key);
    }
    return out;
}

}  // namespace nubo::features
