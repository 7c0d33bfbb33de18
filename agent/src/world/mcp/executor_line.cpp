#include "agent/src/world/mcp/executor_line.hpp"

#include "agent/src/world/mcp/short_text.hpp"

#include <fmt/format.h>

namespace nubo::mcp {

namespace {

constexpr std::string_view kWaitingForDisk =
    "waiting for disk space on its device, starts by itself once there is room";
constexpr std::size_t kSummaryChars = 240;
constexpr std::size_t kQuestionChars = 200;

std::string short_id(const Uuid& id) { return core::to_string(id).substr(0, 8); }

}  // namespace

std::string executor_line(const runs::SessionBrief& brief, bool waiting_for_disk,
                          const std::vector<OpenQuestion>& questions) {
    std::string note;
    if (waiting_for_disk) note = fmt::format(", {}", kWaitingForDisk);
    else if (brief.running) note = ", working";
    std::string report = brief.summary ? " :: " + short_text(*brief.summary, kSummaryChars) : std::string();
    std::string asked;
    for (const auto& q : questions)
        asked += fmt::format("\n    open question {}: {}", short_id(q.id), short_text(q.text, kQuestionChars));
    return fmt::format("- {} {} on {} {} [{}{}] {}{}{}", short_id(brief.id), brief.role, brief.backend, brief.model,
                       brief.status, note, brief.task_title.value_or(""), report, asked);
}

}  // namespace nubo::mcp
