#pragma once
// Questions that helper sessions ask while working a quest, and how they are settled: the records
// through which questions are read back and settled, the answer block an asked agent ends its
// reply with, the small cleaners of what people and agents write, and the prompts and notices
// around a question.
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/quests/decision_summary.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nubo::core::db {
class Row;
}
namespace nubo::core::json {
class ObjectWriter;
}
namespace nubo::agents {
struct WorldAgent;
}
namespace nubo::orgs {
struct Viewer;
}

namespace nubo::quests {

// What a settle does to a question; the stored status is status_text().
enum class Outcome : std::uint8_t { answered, passed_up, assumed, parked };

std::string_view status_text(Outcome outcome);
// From "open" anything; from "passed_up" only an answer or a park; from any other status nothing.
bool allowed_from(Outcome outcome, std::optional<std::string_view> status);

// Who settles a question.
struct Who {
    std::string name{};
    std::string kind{};  // "nubo", "agent" or "person"
    std::optional<Uuid> id{};

    static Who nubo();
    static Who agent(const agents::WorldAgent& agent);
    static Who person(const Uuid& id, std::string name);
    // {"id", "kind", "name"}
    nlohmann::json value() const;
};

struct Usage {
    std::int64_t tokens = 0;
    double cost_usd = 0;
    std::optional<Uuid> answer_run_id{};
};

// A request to settle one question.
struct Settle {
    std::string text{};  // the answer; a pass-up's suggestion; an assumption's reason
    Who who{};
    std::vector<std::string> refs{};  // cleaned with clean_refs before use
    std::optional<std::string> why{};
    std::optional<Usage> usage{};
    bool change = false;  // a person changing an earlier answer
    Outcome outcome = Outcome::answered;

    static Settle make(Outcome outcome, std::string text, Who who);
    static Settle changing(std::string text, Who who);
};

// What a settle answers.
struct Settled {
    Uuid question_id{};
    std::string status{};
    std::string answer{};
    nlohmann::json by{};  // a Who value
    std::optional<std::string> why{};
    std::string assumption{};

    void write_json(core::json::ObjectWriter& w) const;
    // The notice that tells the asking helper session how its question was settled.
    std::string for_helper() const;
};

// One question as listed, with its latest answer.
struct QuestionView {
    Uuid id{};
    std::string body{};
    std::optional<std::string> about{};
    std::optional<std::string> assumption{};
    std::optional<std::string> decision_status{};
    std::optional<Uuid> asked_by_session{};
    std::optional<Uuid> asked_by_agent{};
    std::optional<nlohmann::json> routes_to{};
    std::optional<nlohmann::json> answered_by{};
    std::optional<std::string> answer{};
    std::optional<Uuid> answer_id{};
    std::optional<nlohmann::json> refs{};
    Timestamp created_at{};
    std::optional<Timestamp> answered_at{};
    std::optional<nlohmann::json> metrics{};
    std::optional<std::string> task_id{};
    std::optional<std::string> part_id{};

    static QuestionView from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// A question as read when it is settled.
struct QuestionRow {
    Uuid agent_id{};
    std::optional<std::string> decision_status{};
    std::optional<Uuid> asked_by_session{};
    nlohmann::json meta{};
    Timestamp created_at{};
    std::string body{};

    static QuestionRow from_row(const core::db::Row& row);
};

// The summary columns over the questions `q` of a scope, `room` the room's quest row; a
// DecisionSummary reads them back.
extern const std::string_view kDecisionSummaryColumns;
// The origin joins of a question `q`: `source` its quest, `parent` that quest's parent and
// `parent_lead` the parent's assigned agent.
extern const std::string_view kQuestionOriginJoins;

// The condition that keeps room-only questions to what a viewer may see; `room`, `room_lead`,
// `part`, `part_lead`, `source`, `parent` and `parent_lead` are joined by the caller. Each
// argument is an SQL expression the calling code chooses (a parameter marker or a column), never
// outside text. A NULL user sees every room-only question.
std::string decision_scope_sql(std::string_view user, std::string_view admin, std::string_view pub,
                               std::string_view org);

// What an agent's answer block decided.
struct Answered {
    std::string answer;
    std::vector<std::string> refs;
};
struct PassedUp {
    std::string why;
    std::string suggestion;
};
struct Unknown {};
using AgentAnswer = std::variant<Answered, PassedUp, Unknown>;

// The last "<!-- answer {...} answer -->" block of a reply; none when there is none or it does not
// read.
std::optional<AgentAnswer> parse_answer(std::string_view reply);
// The settle a reply makes: its block, else its text, else an assumption.
Settle settle_from_answer(std::string_view reply, bool succeeded, const Who& who);
// The text before the last answer block, trimmed.
std::string without_answer_block(std::string_view text);
// Trimmed; longer than n characters: the first n, trimmed at the end, and "...".
std::string clip(std::string_view text, std::size_t n);
// At most six distinct "msg:", "todo:", "quest:" or "report:" references with a plain id.
std::vector<std::string> clean_refs(const std::vector<std::string>& refs);
// One of the six about tags, "fact" by default.
std::string clean_about(const std::optional<std::string>& about);
// The distinct handles written after "@" (not inside a mail address), lowered, in order.
std::vector<std::string> mentions(std::string_view text);
// The message meta marks a question.
bool question_led(const std::optional<nlohmann::json>& meta);
// A reason class of a pass-up: the four known ones lowered, anything else "other".
std::string pass_up_reason(std::string_view why);

// A person may put a question to the agent in a room owned by `room_owner`: the agent is live and
// the room owner's, in the viewer's organisation, the viewer writes there, and the agent is public
// or the viewer's own.
bool can_ask_room_agent(const orgs::Viewer& viewer, const std::optional<Uuid>& room_owner,
                        const agents::WorldAgent& agent);

// The question put to the person's own agent in a side conversation.
struct AskedQuestion {
    std::string asker{};
    std::string quest{};
    std::string about{};
    std::string body{};
    std::string assumption{};
    bool in_room = false;
};
std::string answer_prompt(const AskedQuestion& question, const std::optional<std::string>& decided,
                          std::string_view owner);
// The question put to a room agent that has no private context; mentions no one.
std::string room_answer_prompt(std::string_view asker, std::string_view room, std::string_view question);
// One line per settled question a session asked (of the part, when one is given).
std::vector<std::string> decision_lines(const std::vector<QuestionView>& questions,
                                        const std::optional<std::string>& part_id);

}  // namespace nubo::quests
