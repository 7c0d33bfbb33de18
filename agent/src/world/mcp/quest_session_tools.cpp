// What a session working on a quest may ask of its owner, and the quest's own checklist.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

Tools owner_help_tools() {
    Tools out;
    out.push_back(tool(
        "ask_for_browser_help",
        "Ask your owner to step into your browser when a page needs them: a sign-in, a CAPTCHA, a 2FA code or a "
        "consent screen. Pass the page with url (get url first). They get a card and a notification with a button that "
        "opens your live browser inside Nubo with control on; they do it there and press Done. Their answer reaches "
        "you as a message in this session, so keep working on anything else meanwhile. Never type passwords or codes "
        "yourself.",
        json::object(
            {{"site", string_param("The site or app, like GitHub or the Stripe dashboard")},
             {"reason", string_param("What they need to do there, in one line, like sign in with the team account")},
             {"url", string_param("The page that needs them, from get url (public http or https). Your tabs close "
                                  "when this run ends, so Nubo opens this page again for them")}}),
        {"site", "reason", "url"}));
    out.push_back(tool(
        "ask_to_use_apps",
        "Ask your owner before you use apps on their Mac (the apps launcher) in this quest. Say in one line what you "
        "want to do and why. A card asks them to allow it for this quest; until they do, the apps launcher refuses "
        "every command. Their answer reaches you as a message, so keep working on anything else meanwhile.",
        json::object({{"reason", string_param("What you want to do with which app, and why, in one line")}}),
        {"reason"}));
    return out;
}

json my_quest_tool() {
    return tool(
        "my_quest",
        "See and update the checklist of the quest you are working on, so your owner watches progress as it happens "
        "instead of waiting for your report. Tick a milestone the moment it is really finished (done), and add steps "
        "you discover or, when the quest has none and more than one real step, 3 to 6 of your own (add). Milestones "
        "are "
        "for watching, not approval: never stop between them. Only this quest; nothing else about it can change from "
        "here. With no arguments it lists the milestones.",
        json::object({{"done", string_list("Milestones you finished: their number or title")},
                      {"add", string_list("New steps, added at the end: short outcomes a person recognises")},
                      {"reopen", string_list("Milestones ticked too early: their number or title")}}),
        {});
}

}  // namespace nubo::mcp
