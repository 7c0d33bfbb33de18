// The plan block of a planning run, shown to the person, and the checks of a finished run.
#include "agent/src/world/prompts/review.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)prompts::plan_text(text);
    (void)prompts::has_plan(text);
    (void)prompts::executor_checks(text);
    runs::AgentSession session{.role = "task", .status = "active"};
    for (std::string_view kind : {"task", "followup", "review"}) (void)prompts::contract_open(kind, session, text);
    return 0;
}
