#pragma once
// What a run was asked to do and by whom: the request column of session_runs.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::run_request {

struct RunRequest {
    std::optional<std::string> from{};      // who asked; "Reviewer" for a fix after a review
    std::optional<std::string> text{};      // the task or the question
    std::optional<std::string> brief{};     // the quest's brief that goes with the task
    std::optional<std::string> findings{};  // a reviewer's findings to fix
    std::optional<std::string> focus{};     // what a review is to look at
    std::uint32_t retry = 0;                // times the run was queued again as a retry

    // Each text is trimmed; one that is absent or blank leaves its field absent.
    static RunRequest task(std::optional<std::string_view> text, std::optional<std::string_view> brief);
    static RunRequest asked(std::string_view from, std::optional<std::string_view> text);
    static RunRequest review(std::optional<std::string_view> focus);
    static RunRequest fix(std::string_view findings);

    // The stored object: only the fields present, "retry" only when not 0.
    nlohmann::json value() const;
    // A stored request of any shape (an object, or an array by position); anything unreadable is
    // the empty request, so a run with a damaged request still runs.
    static RunRequest from_value(const std::optional<nlohmann::json>& value);

    bool operator==(const RunRequest&) const = default;
};

}  // namespace nubo::run_request
