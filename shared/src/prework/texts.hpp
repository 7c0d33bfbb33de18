#pragma once
// What the system tells an agent before and around big work on a quest: the before-big-work
// modes, the best-of prework texts, the planning request and the instructions that end a
// follow-up. Each text stands here once; the steps that send or recognise it include this file.
#include <string_view>

namespace nubo::prework {

// The first line of every mode text starts so; code that reads a prompt back looks for it.
inline constexpr std::string_view kModeLineStart = "[before big work:";

inline constexpr std::string_view kAskWhenUnclear =
    "[before big work: ask when unclear]\nBefore editing on non-trivial work, use read-only inspection to decide "
    "whether missing facts could change the result. If so, ask 1 to 3 specific questions, with short choices when "
    "practical, and end with this block instead of a report:\n<!-- clarify\n{\"text\":\"The numbered "
    "questions\",\"choices\":[\"A useful choice\"]}\nclarify -->\nSmall clear work starts immediately. Once "
    "answered, do not ask the settled questions again. Clarifying missing facts up front is different from asking "
    "permission between steps.";
inline constexpr std::string_view kAskWhenUnclearQuick =
    "[before big work: ask when unclear]\nThis is a small, clear quest, so start it now. Ask only when a missing "
    "fact makes progress impossible.";
inline constexpr std::string_view kJustBuild =
    "[before big work: just build]\nMake reasonable assumptions and keep moving. Ask only when a missing fact makes "
    "progress impossible. Then end with <!-- clarify {\"text\":\"The numbered questions\",\"choices\":[\"A useful "
    "choice\"]} clarify --> instead of a report.";
inline constexpr std::string_view kAlwaysShowPlan =
    "[before big work: always show a plan]\nInspect only. For non-trivial work, end with this instead of a "
    "report:\n<!-- plan\n{\"summary\": \"The approach in 2 to 4 sentences\", \"steps\": [\"A concrete step\"], "
    "\"checks\": [\"What will prove it works\"], \"risks\": [\"What could go wrong or needs a decision\"]}\nplan "
    "-->\nOnly small, clear work or a request that explicitly says to skip planning may start without a plan. A "
    "request to build, fix or implement something does not by itself skip planning. In either allowed case, add "
    "\"proceed_without_plan\":true to the report. Missing key facts: end with <!-- clarify {\"text\":\"1 to 3 "
    "questions\",\"choices\":[\"Choice\"]} clarify -->. Clear substantial work starts with a plan.";
// Its first line is what decides that planning is automatic for a prompt.
inline constexpr std::string_view kAlwaysShowPlanLine = kAlwaysShowPlan.substr(0, kAlwaysShowPlan.find('\n'));
inline constexpr std::string_view kSmallWorkStartsNow =
    "[before big work: small work starts now]\nThis is a small, clear quest, so start it now without a plan.";

// Stands directly above the mode text of a quest with several attempts; {} is the attempt count.
inline constexpr std::string_view kBestOfPrework =
    "[best-of prework]\nThis is one read-only decision before {} independent attempts start. Do not edit, create or "
    "delete files, commit or install anything in this session. Inspect what you need, then apply the "
    "before-big-work policy below once for every attempt. If it allows proceeding without a question or plan, do "
    "not implement here. End with a report block whose status is done, proceed_without_plan is true and summary "
    "carries the settled facts and assumptions to every attempt.";

// Sent again when a best-of prework run ended without questions, a plan or a decision to start.
inline constexpr std::string_view kBestOfPreworkIncomplete =
    "[best-of prework incomplete]\nDo not edit, create or delete files, commit or install anything. This session "
    "only settles how the attempts should proceed. Ask a clarification question if a missing fact blocks the work. "
    "Otherwise follow the before-big-work policy already given and end with either its plan block or a report block "
    "whose status is done, proceed_without_plan is true and summary carries the settled facts to every attempt.";
inline constexpr std::string_view kBestOfPreworkFailed =
    "The preference check did not return questions, a plan or a decision to start after one retry.";

// The read-only planning request of a plan-first quest.
inline constexpr std::string_view kPlanFirst =
    "[plan first] This first step is planning only. Read the code, docs and history you need and run read-only "
    "commands if they help, but do not edit, create or delete files, do not commit and do not install anything. "
    "Then end your final message with a plan block instead of the report block:\n<!-- plan\n{\"summary\": \"The "
    "approach in 2 to 4 sentences\", \"steps\": [\"A concrete step\"], \"checks\": [\"What will prove it works\"], "
    "\"risks\": [\"What could go wrong or needs a decision\"]}\nplan -->\nYour owner approves or redirects the plan. "
    "Only after approval do you change anything, and then you finish with the report block as described above.";

// How a follow-up prompt ends. The default and the reopened-quest texts are also recognised at the
// end of a queued follow-up when it is steered into running work.
inline constexpr std::string_view kPlanSkip =
    "[plan first is off]\nPlan first is off for this quest, so your plan needs no approval. Implement it now with "
    "your tools, following the task prompt above: you may edit files from here on. Check your work and end with the "
    "report block, status done or blocked.";
inline constexpr std::string_view kPlanFeedback =
    "This is feedback on your plan, not approval. Do not change any files yet. Revise the plan with it and end with "
    "a new plan block.";
inline constexpr std::string_view kReopenedQuest =
    "Answer briefly. This quest ended without being finished and is open again: do what the message asks, then end "
    "with the full report block from your task prompt: status done once the work is finished, or blocked with what "
    "still stops you. Nubo commits and pushes your quest branch after a done report and never opens a pull request, "
    "so a pull request that is not open yet is never a reason to report blocked.";
inline constexpr std::string_view kDefaultFollowup =
    "Answer briefly. If you change anything in the quest folder, describe it and end with an updated report block. "
    "Nubo publishes the work after a done report, so a pull request that is not open yet is never a reason to "
    "report blocked.";

}  // namespace nubo::prework
