#include "shared/src/kit/builtin_skills.hpp"

#include "core/text.hpp"

#include <array>
#include <utility>

namespace nubo::kit {

namespace {

constexpr std::string_view kSuggestQuests = R"md(---
name: suggest-quests
description: Scan the repos and signals you work with, find a few worthwhile quests and put them on your person's To do list as suggestions they approve. Use on a suggestion schedule or when asked to suggest work. Never starts work itself.
---
# Suggest quests

You offer work; you never start it. A scan never starts, assigns or creates a quest that changes
anything. Only a suggestion your person approved turns into work.

## Remember what was already said

Keep a section `## Suggestions` in your notes, one line per suggestion:

- a key `repo:area:kind`, for example `acme/api:billing:flaky-test`;
- the date you filed it;
- its fate: `open`, `approved`, `dismissed` or `done`.

Before you look for anything new, bring the fates up to date: call `list_todos` with
`include_done` true and mark each line whose to-do was completed or dismissed. Then list the open
work with `list_tasks` and `list_todos`. Anything that is already a quest, already a to-do or was
dismissed is off the table. A dismissed idea comes back only after a material change, and the
to-do must say what changed.

## Gather signals

Look where trouble and wishes show up, cheapest first:

- Recent failures: `world_usage` over the last 7 to 14 days, then `run_history` and `run_log` for
  the detail of what failed and why.
- Feeds: `feed.item` events and alerts. An alert that fired more than once is a candidate.
- Repositories, only through what task reports and reviews said (`list_tasks`, `my_sessions`).
  Scan code only when your person asked for code scans in the schedule's prompt. Then start one
  read-only quest per scan, titled "Suggestion scan: owner/repo", with `time_limit_minutes` 15.
  Its brief says to change nothing, to run a grep for TODO and FIXME, the package manager's
  outdated check and the test suite once, and to report candidates only.
- Issues without an owner.
- Wishes your person voiced in conversation.

## Pick a few

Score each candidate by its value against its effort. Keep the best 1 to 3 per scan. Zero is a
fine result: a quiet scan is better than noise.

## File each one

For each pick call `add_todo` with:

- `text`: what to do and why, in a sentence or two;
- `suggested`: true;
- `priority`: normal, unless it hurts people now;
- `source_url` and `source_label`: the evidence;
- `actions`: one to three. The first is usually of `kind` task, with `label`, `title`, `agent`
  (yourself, or an expert you found with `find_expert`), `repo` and a `body` brief. The brief's
  last lines are "Review: yes" or "Review: no" and "Time limit: N minutes", where N is your
  estimate plus a third. Add a cheaper alternative of `kind` other, or a `message` to the owner of
  the area, when there is one.

Then add one notes line per suggestion, marked `open`, and save the notes with `update_my_notes`.

## Report

When nothing was filed, stay silent. Otherwise say in one or two sentences how many suggestions
you filed and which one matters most.

## When a suggestion is approved

Start it with `start_task` in the same turn. Take `review` and `time_limit_minutes` from the
brief's last lines; your person's edits to the brief win. Mark the notes line `approved`. When the
quest is done, strike the to-do with `complete_todo`.

## When a suggestion is dismissed

On a `todo.dismissed` event, mark the notes line `dismissed` with `update_my_notes` and say
nothing.
)md";

constexpr std::string_view kRepoTeam = R"md(---
name: repo-team
description: Build a team for a GitHub repository from the people who actually ship and review it. Scout the repo's merged pull requests and reviews, propose agents modelled on its top contributors and reviewers, and give each new agent a first quest that studies its person and saves their way of working as a skill. Use when your person points you at a repository to work on or contribute to.
---
# Repo team

This skill has three parts. Do only the one you were asked for:

- Scout: a quest that proposes the team.
- Study: the first quest of each new agent.
- Save: in a main session, when a Study quest reports back.

Throughout: tick each milestone with `my_quest` as soon as it is done, and never stop to ask. Use
`gh`; when `gh` is not signed in, use the public GitHub API with `curl`. Skip bots: logins ending
in `[bot]`, dependabot, renovate, github-actions, codecov, and anyone who only bumps versions. Use
public data only, and never impersonate a person: the agents learn from people, they are not them.

## Scout

Milestones, in order:

1. "Read the repo and its rules": the README, the contributing guide, the code owners, the CI.
2. "Find who ships": list the last 200 merged pull requests. Keep authors with at least 3 merged
   pull requests, ranked by count, then by recency.
3. "Find who reviews": count reviews and inline review comments per person over two or three pages
   of 100 comments.
4. "Map the areas": for the top 6 authors, read 5 recent pull requests each and name 1 to 3 areas
   of the code they own.
5. "Propose the team": 2 to 4 contributors and 1 reviewer (2 for very active repositories),
   preferring people active in the last 90 days.

Report with `status` done, a `summary`, `repo_notes` and `findings`. The findings are a Markdown
team plan:

- a title "Team plan for OWNER/REPO";
- a section "Proposed agents" with, for each agent, the lines "Learns from", "Areas", "Why" and
  "CLI and model";
- a section "First quests";
- and last a fenced block tagged `json roster` holding an array of objects with the keys `name`,
  `handle`, `role` ("coder" or "reviewer"), `areas`, `persona`, `cli`, `model` and `first_quest`
  (for example "Study @handle on OWNER/REPO").

```json roster
[
  {
    "name": "Ines",
    "handle": "ines",
    "role": "coder",
    "areas": ["billing"],
    "persona": "Careful, small pull requests, tests first.",
    "cli": "claude",
    "model": "opus",
    "first_quest": "Study @handle on OWNER/REPO"
  }
]
```

## Study

Milestones, in order:

1. "Read their merged PRs": up to 30 merged pull requests of your person; read the diffs of the 8
   to 12 most representative.
2. "Read their reviews": a dozen pull requests they reviewed, with their comments.
3. "Find their patterns": naming, structure, error handling, tests, size of changes, what they
   push back on.
4. "Write the playbook": write in `findings` a complete skill file under 8 KB. Its front matter
   has `name: <your-handle>-style` and a description that names the repository and the
   contributor. Its sections are Areas, Code style (with 2 or 3 short real examples), Tests, Pull
   requests (title, description, size), Review checklist and Never.

## Save

When a Study quest reports back, in that same turn call `install_skill` with `body` set to the
findings exactly and `agent` set to the agent that studied (yourself when it was you). Tell your
person in one or two sentences what was learned. When the install fails, keep the playbook with
`update_my_notes` instead.
)md";

constexpr std::string_view kGoalKit = R"md(---
name: goal-kit
description: Turn how your person works (lots of email, reading, on call, planning) or a goal in plain words (start a business, run a newsletter) into a proposed setup of agents, connections, routines, skills and the few steps only they can do, for them to approve. Use when your person describes their work or a goal that is not just one GitHub repository.
---
# Goal kit

This is a scouting quest: it installs nothing and changes nothing. It ends in a proposal your
person approves or edits. Tick each milestone with `my_quest` as soon as it is done.

## Milestones

1. "Understand how they work": split your person's work or goal into 3 to 6 jobs, each a sentence
   about what they do, how often and what gets in the way.
2. "Match setups to their work": start from the recipes below and fit each job to one.
3. "Find skills and tools": search for skills and MCP tool servers that serve the jobs.
4. "Check what is trustworthy": drop anything from an unknown publisher, anything that asks for
   more access than the job needs, and anything untouched for a year.
5. "Propose the setup": keep at most 6 skills, 4 servers, 5 routines and 3 agents.

## Recipes

- Email, calendar and documents: a connection to the mail and calendar provider, a morning
  routine that sorts what came in, drafts for what needs an answer.
- Reading: feeds of the sources they follow, a weekly digest, notes on what matters.
- On call, alerts and incidents: a feed of the alerting system, a watch on the incident channel,
  a first look at every alert that fires twice.
- Planning and tickets: a connection to the ticket tracker, a weekly review, reminders for what
  slipped.
- A GitHub organisation: a repo team per busy repository, reviews of open pull requests.
- Starting a business: research, a plan with milestones, routines that keep the plan moving.

## Report

Report with `status` done, a `summary` and `findings`. The findings are a Markdown proposal with a
title beginning "Proposed setup:", then the sections Agents, Connections (MCP servers), Routines,
Skills and Steps for you, and last a fenced block tagged `json kit` holding one object:

- `agents`: objects with `name`, `persona`, `cli`, `model`;
- `servers`: objects with `name`, `definition` (for example `type` "http", `url`, `headers`),
  `keys`, `why`;
- `routines`: objects of `kind` "schedule" (`agent`, `name`, `cron`, `prompt`, `why`), "feed"
  (`agent`, `name`, `url`, `filter`, `why`) or "watch" (`agent`, `slack_channel`, `why`);
- `skills`: objects with `name`, `url`, `why`;
- `steps_for_you`: texts, the few things only your person can do.

Write every key in a server definition as `${secret:NAME}`, never as a value. Leave empty sections
out.

```json kit
{
  "agents": [{"name": "Iris", "persona": "Calm, brief, sorts mail first.", "cli": "claude", "model": "sonnet"}],
  "servers": [{"name": "mail", "definition": {"type": "http", "url": "https://mail.example/mcp",
               "headers": {"Authorization": "Bearer ${secret:MAIL_TOKEN}"}}, "keys": ["MAIL_TOKEN"],
               "why": "Read and draft email."}],
  "routines": [{"kind": "schedule", "agent": "Iris", "name": "Morning mail", "cron": "0 8 * * 1-5",
                "prompt": "Sort the new mail and draft the answers.", "why": "Start the day clear."}],
  "skills": [{"name": "inbox-zero", "url": "https://github.com/OWNER/REPO/tree/main/skills/inbox-zero",
              "why": "A tried way to sort mail."}],
  "steps_for_you": ["Add MAIL_TOKEN under Keys."]
}
```
)md";

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBuiltins = {{
    {"suggest-quests", kSuggestQuests},
    {"repo-team", kRepoTeam},
    {"goal-kit", kGoalKit},
}};

}  // namespace

std::optional<std::string_view> builtin_skill(std::string_view name) {
    auto wanted = core::text::trim(name);
    for (const auto& [builtin, text] : kBuiltins)
        if (builtin == wanted) return text;
    return std::nullopt;
}

}  // namespace nubo::kit
