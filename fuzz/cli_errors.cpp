// Back-end error text, as free-form as the back-ends write it: classified, its reset time read,
// the run diagnosed and its stored texts made, without failing.
#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/run_causes/diagnosis.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto now = Timestamp(std::chrono::seconds(1'760'000'000));
    if (auto failure = cli_errors::classify(text, now)) {
        (void)failure->summary_for("task");
        (void)failure->retry_at(now);
    }
    (void)cli_errors::reset_time(text, now);
    (void)cli_errors::lost_session_id(text);
    (void)cli_errors::describe(text);
    (void)cli_errors::failure_payload(std::nullopt, text, Uuid{}, "turn").dump(-1, ' ', false,
                                                                              nlohmann::json::error_handler_t::replace);
    auto d = run_causes::diagnose({"review", "", text, 1, false}, now);
    (void)d.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)run_causes::tail_text({std::string(text), std::string(text)});
    return 0;
}
