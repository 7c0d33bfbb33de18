#pragma once
// Which coding-agent programs, with their models, a person can use on their devices.
#include "shared/src/runners/runner_view.hpp"
#include "shared/src/starter_team/models.hpp"

#include <string_view>
#include <vector>

namespace nubo::starter_team {

// From the online devices' reports: each program the device offers that is installed and not
// signed out, with the models the device lists for it (else the program's default models). The
// agent's own program and model are added when missing; programs without models are left out;
// ranked claude, codex, omp, cursor, opencode. OpenCode counts only with `opencode`.
std::vector<CliModels> available_clis(const std::vector<runners::RunnerView>& runners, bool opencode,
                                      std::string_view cli, std::string_view model);

}  // namespace nubo::starter_team
