#pragma once
// The actions block that ends a turn of an agent's main conversation: the reply before it, the
// actions in it, the sentences that tell the agent which entries did not run and why, and the
// drafts an agent holds for its person's approval.
#include "core/json/reader.hpp"
#include "shared/src/quests/choice.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nubo::prompts {

// A text the agent would send outside the system in its person's name.
struct Draft {
    std::optional<std::string> to{};
    std::optional<std::string> subject{};
    std::string body{};
    std::optional<std::string> pr{};  // a review comment's pull request, file, lines, side and diff
    std::optional<std::string> path{};
    std::optional<std::int64_t> line{};
    std::optional<std::int64_t> start_line{};
    std::optional<std::string> side{};
    std::optional<std::string> diff{};

    static Draft read_json(core::json::Reader& r);
    // Keys in the order above: "to", "subject" and "body" always, the others when set.
    std::string to_json() const;
    bool operator==(const Draft&) const = default;
};

struct Reply {
    std::string text{};
    std::vector<std::string> next{};
    bool operator==(const Reply&) const = default;
};
struct StartTask {
    std::string task_id{};
    std::optional<std::string> brief{};
    std::optional<std::string> clarification_source{};
    std::optional<bool> review{};
    std::optional<nlohmann::json> reviewer{};  // read as a reviewer choice by whoever applies the action
    std::optional<std::int64_t> time_limit_minutes{};
    std::vector<std::string> milestones{};
    quests::QuestChoice options{};
    bool operator==(const StartTask&) const = default;
};
struct Status {
    std::string text{};
    bool operator==(const Status&) const = default;
};
struct Escalate {
    std::string text{};
    bool operator==(const Escalate&) const = default;
};
struct Ask {
    std::string text{};
    std::vector<std::string> choices{};
    bool clarify_request = false;
    std::optional<std::string> clarify_source{};
    bool operator==(const Ask&) const = default;
};
struct Drafts {
    std::string text{};
    std::vector<Draft> items{};
    bool operator==(const Drafts&) const = default;
};

using Action = std::variant<Reply, StartTask, Status, Escalate, Ask, Drafts>;

// The reply text and the readable actions, in order.
std::pair<std::string, std::vector<Action>> split_actions(std::string_view output);
// One sentence per entry that did not run (or per block that is not a list), in order.
std::vector<std::string> action_problems(std::string_view output);

// At most 20 drafts with a body, trimmed, dash-cleaned and with only sane review-comment fields.
std::vector<Draft> clean_drafts(const std::vector<Draft>& drafts);
// The text of the attention request for cleaned drafts.
std::string drafts_body(std::string_view text, const std::vector<Draft>& drafts);

// The part of a task session's prompt that names whom to ask when unsure.
std::string asking_block(std::string_view lead, std::optional<std::string_view> decisions);

}  // namespace nubo::prompts
