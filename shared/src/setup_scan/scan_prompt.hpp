#pragma once
// The instructions the scanning agent receives: what to infer from the digest of the person's Mac
// and the setup block its reply must be.
#include "shared/src/setup_scan/scan_request.hpp"
#include "shared/src/starter_team/models.hpp"

#include <string>
#include <vector>

namespace nubo::setup_scan {

// `clis` are the programs and models new agents may use, in the person's order.
std::string render_prompt(const ScanRequest& request, const std::vector<starter_team::CliModels>& clis);

}  // namespace nubo::setup_scan
