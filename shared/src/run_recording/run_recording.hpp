#pragma once
// Turning what a back-end reports into the spend of one run, against the running totals its
// session last reported (the usage baseline of agent_sessions).
#include "shared/src/runners/usage.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::run_recording {

// A run's report: its token counts and the cost the back-end gave (0 when it gave none).
struct ReportedUsage {
    runners::RunnerUsage usage;
    double cost_usd = 0;
};

// What one run is billed.
struct Billed {
    double cost_usd = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t cached_input_tokens = 0;
    std::uint64_t output_tokens = 0;
};

struct Account {
    // The running totals of this report, to merge into the baseline with `raise_baseline`.
    nlohmann::json marks;
    // The keys of `marks` whose totals started afresh (the back-end restarted its count, or its
    // cost went down): they replace the stored totals instead of being raised into them.
    std::vector<std::string> restarted;
    Billed billed;
};

// Codex reports running token totals; every back-end but opencode and omp a running cost. A
// report without a cost is priced from the model's rates.
Account account(std::string_view backend, std::string_view model, const nlohmann::json& baseline,
                const ReportedUsage& reported);

// The stored baseline with the numbers of `marks` merged in: a key named in `restarted` takes the
// new total; every other total only ever goes up. Members that are not numbers are not taken.
nlohmann::json raise_baseline(const nlohmann::json& stored, const nlohmann::json& marks,
                              const std::vector<std::string>& restarted = {});

// Whether a run of this kind counts towards spend: all but actions and publishing.
bool accounts_spend(std::string_view kind);
// Whether a run of this kind shows as the agent's activity: all but asides, actions and publishing.
bool shows_activity(std::string_view kind);

// A quest run that failed on a full disk waits for space instead of failing.
bool waits_for_space(std::string_view kind, std::string_view error);

}  // namespace nubo::run_recording
