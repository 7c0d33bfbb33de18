// Who is in the world, links to things in it, the product's docs, cards, media and uploads.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

namespace {

constexpr std::string_view kShowUi =
    R"~(Show your owner a small interactive card in your chat (json-render spec). Use it only when a layout clearly beats prose: a status dashboard, a chart of numbers over time or across groups, a comparison table, or a short form or set of buttons you need answered. When they ask for a chart or graph, this is it: bar to compare groups, line or area for change over time, pie only for a few parts of one whole. Plain replies stay the default. The card appears as its own message before your reply; summary is the plain text shown in notifications and phones and quoted back to you when they answer. spec = {"root": "<key>", "elements": {"<key>": {"type": "...", "props": {...}, "children": ["<key>", ...], "on": {"press": {"action": "...", "params": {...}}}, "visible": {"$state": "/path", "eq": "x"}}}, "state": {...}}. Max 80 elements, 32 KB. Components (props; ? = optional): Card(title?, subtitle?; children), Stack(direction? row|column, gap? sm|md|lg; children), Heading(text), Text(text markdown, tone? normal|muted|ok|warn|danger), Metric(label, value string|number, hint?, trend? up|down|flat), Progress(label?, value 0-100), Badge(label, tone?), Table(columns string[] up to 8, rows array of arrays up to 50), Chart(kind? bar|line|area|pie, title?, labels string[] up to 40, series [{name, values number[] one per label}] up to 5 (pie takes one), unit? like $ or %, stacked?), Diff(path, patch, summary, side? LEFT|RIGHT, line?, startLine?; one file, unified git hunks, path 500 UTF-8 bytes, patch 12000 bytes and 160 lines, summary 300 bytes), Gantt(title, rows [{id, label, start?, end?, owner?, status?, dependsOn?}] 1 to 20; dates YYYY-MM-DD from 1900 to 2200, missing dates mean unscheduled), FlameGraph(title, uploadId, summary; an existing uploaded sampled Speedscope JSON profile), Patch(title, uploadId, summary; an existing uploaded unified git patch with multiple files), List(items markdown string[] up to 30, ordered?), Divider(), Ref(ref: quest:<id> | report:<id> | todo:<id> | msg:<id> | practice:<id> | challenge:<id> | course:<id> | setup:<key>, shows a live card), Link(label, href https), Button(label, variant? primary|secondary|danger; on.press), TextInput(label, value {"$bindState": "/form/x"}, placeholder?, multiline?), Select(label, value {"$bindState": ...}, options string[]), Checkbox(label, checked {"$bindState": ...}). For Patch, attach a real unified git patch to Nubo first, then use its upload id. Never invent an id or URL, and never use an untrusted URL or broaden access to make a patch load. Actions for on.press: reply {text} sends that text to you as their answer (text may be {"$template": "Use ${/form/model}"}); submit {label?} sends every value in state to you as a list; setState {statePath, value} changes local state (tabs, toggles) without sending. A card takes one answer, then locks. Seed form defaults in state. For a lasting dashboard or a choice inside a write-up, put the same spec in a report as a fenced ui code block instead.)~";

}  // namespace

Tools world_tools() {
    Tools out;
    out.push_back(tool("world_agents",
                       "List everyone in the world: name, @handle (write it to mention them), role, cli and model, the "
                       "device they run on, what they are doing right now, open task count.",
                       json::object(), {}));
    out.push_back(tool(
        "share_link",
        "Get a full web link to something in Nubo for use outside the app: Slack, email, a GitHub PR or issue, docs. "
        "Inside Nubo chat keep using refs, which show as cards. quest-diff opens one quest's changes in the Zerudoro. "
        "workspace opens a quest workspace with its room and your person's agents beside it.",
        json::object({{"kind", string_param("message, quest, quest-diff, report, workspace, todo, list, team, region, "
                                            "place or agent")},
                      {"ref", string_param("Its canonical ref, id, first characters, exact name or slug: msg:ch42, "
                                           "quest:<id>, report:<id>, todo:<id>, list:<id>, team:<id>, region:<id>, "
                                           "place:<id>, or an agent name")}}),
        {"kind", "ref"}));
    out.push_back(tool(
        "read_docs",
        "Read Nubo's own docs as Markdown. Use it when someone pastes a Nubo docs link (any URL with /docs in it) or "
        "asks how Nubo works: agents, quests, devices, keys, teams, setup. Page features returns the same "
        "where-things-live map as your prompt and features tool. Leave page empty for the list of pages, or pass all "
        "for every page at once.",
        json::object({{"page", string_param("A docs link, a page slug like quests, devices or features, all, or empty "
                                            "for the list")}}),
        {}));
    out.push_back(
        tool("show_ui", kShowUi,
             json::object({{"summary", string_param("Plain text version of the card: what it shows or asks, one or two "
                                                    "sentences")},
                           {"spec", typed("object", "The json-render spec: root, elements, optional state")}}),
             {"summary", "spec"}));
    out.push_back(tool(
        "show_media",
        "Show pictures or short videos in your owner's chat: screenshots, screen recordings, generated images, charts. "
        "Showing beats describing whenever the look matters: a page you checked, a UI you changed, a bug you saw, an "
        "image you made. Pass files, urls or upload_ids (up to 8 in all; PNG, JPEG, GIF and WebP up to 10 MB, MP4, MOV "
        "and WebM up to 25 MB). Set collapsed true for in-between shots from getting there and false for the result "
        "you want them to look at. Do not repeat the caption in your reply. To use one in a report, write "
        "![caption](/api/world/uploads/<id>).",
        json::object(
            {{"files", string_list("Paths of pictures or videos to show: in your work folder, or the path the browser "
                                   "or screen tool printed. Only works in quests on a device")},
             {"urls", string_list("Public http(s) links to a picture or video, for example one an image tool "
                                  "returned")},
             {"upload_ids", string_list("Ids from an earlier show_media, to show them again")},
             {"caption", string_param("One short line on what this shows")},
             {"collapsed", typed("boolean",
                                 "true folds it into one line the person can open, for in-between shots "
                                 "from getting there. false (default) shows it open, for the result")},
             {"quest", string_param("Quest id to file it under, optional; work in a quest files it under that quest "
                                    "on its own")}}),
        {}));
    out.push_back(tool(
        "get_upload",
        "Save a file someone attached in chat to your work folder and get its path: audio, video, PDFs, any file the "
        "chat showed as an attachment (the upload id is in the message). Use it before you try to open, transcribe or "
        "grade a recording. Only task and followup sessions on your owner's own device have it; cloud runners and "
        "shared devices have no media folder to save into, and main turns and quick chats cannot open files, so they "
        "hand the work to a quest. Read the saved path with your normal file tools.",
        json::object({{"upload_id", string_param("The upload id from the attachment, as shown in the message")}}),
        {"upload_id"}));
    return out;
}

}  // namespace nubo::mcp
