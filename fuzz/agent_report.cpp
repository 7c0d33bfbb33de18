// A task session's report in its three written forms. Whatever is read must store and read back
// unchanged, and its outputs and pull request must read without failing.
#include "agent/src/world/prompts/report.hpp"

#include "core/json/parse.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto report = prompts::parse_report(text)) {
        auto stored = report->to_json();
        if (prompts::stored_report(stored) != report) std::abort();
        (void)report->reported_pr("a/b");
        (void)report->milestone_titles();
    }
    if (auto doc = core::json::parse(text, core::json::Repeats::last_wins)) (void)prompts::report_outputs(doc->value());
    (void)prompts::stored_report(text);
    (void)prompts::Report::synthesize(text, text);
    return 0;
}
