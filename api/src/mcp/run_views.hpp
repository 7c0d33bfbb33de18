#pragma once
// How the outside tool endpoint shows runs: an agent's runs in agent_status, a quest's live runs
// in get_quest. Objects with their keys in ascending order, as the endpoint writes every object.
#include "shared/src/runs/runs.hpp"

#include <nlohmann/json.hpp>

namespace nubo::mcp {

// agent_status never shows completed turns, and shows turns, asides, quick chats and direct
// runs only when every run is asked for.
bool status_shows(const runs::SessionRun& run, bool all_runs);
// {id, kind, status, quest, started_at, finished_at, cost_usd, error (cut to 600 characters)}.
nlohmann::json status_run(const runs::SessionRun& run);

// get_quest shows the runs that are queued or running.
bool quest_shows(const runs::SessionRunView& view);
// {id, kind, status, waiting_for, started_at}.
nlohmann::json quest_run(const runs::SessionRunView& view);

}  // namespace nubo::mcp
