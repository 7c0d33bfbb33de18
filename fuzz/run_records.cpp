// Stored and sent JSON that the run rules read: a run's request, a settings patch, a diagnosis, a
// context note, the marks of a usage baseline and a device's workspace report. None of them may
// fail hard.
#include "shared/src/cleanup/workspace_use.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/context_budget/context_budget.hpp"
#include "shared/src/run_causes/diagnosis.hpp"
#include "shared/src/run_recording/run_recording.hpp"
#include "shared/src/run_request/run_request.hpp"

#include "core/json/parse.hpp"
#include "core/json/reader.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    auto doc = core::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) return 0;
    const auto& v = doc->value();
    (void)run_request::RunRequest::from_value(v).value();
    (void)context::parse_auto_patch(v);
    (void)context::SentContext::from_value(v).to_value();
    (void)context_budget::context_line("checkpoint", v);
    (void)core::json::read_value<run_causes::Diagnosis>(v);
    auto account = run_recording::account("codex", "gpt-5.2-codex", v, {{1, 2, 3, 4}, 0.5});
    (void)run_recording::raise_baseline(v, account.marks, account.restarted);
    (void)runners::RunnerUsage{5, 6, 7, 0}.since(v);
    (void)cleanup::WorkspaceReport::from_value(v);
    return 0;
}
