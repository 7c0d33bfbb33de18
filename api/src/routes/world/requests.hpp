#pragma once
// The request bodies of the conversation routes: posting, editing and rewinding a message, asking
// an aside, starting a direct run, stopping a run; and the query of a page of messages. Read from
// a body by the routes, and from already parsed objects by the outside-client tools and the to-do
// decision route, with the same rules; the handlers give the values their meaning.
#include "core/error.hpp"
#include "core/json/reader.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::json {
class ObjectWriter;
}
namespace nubo::core::http {
class QueryParams;
}

namespace nubo::routes::world {

// A message's own choice of model, effort and fast mode; also given as [model, effort, fast].
struct TurnOptions {
    static constexpr bool kReadsArrays = true;

    std::optional<std::string> model{};
    std::optional<std::string> effort{};
    bool fast = false;

    static TurnOptions read_json(core::json::Reader& r);
    // As stored with the message: "model" and "effort" only when present, "fast" always.
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const TurnOptions&) const = default;
};

struct PostMessage {
    std::string body{};
    std::vector<Uuid> attachments{};  // upload ids
    std::optional<TurnOptions> options{};
    std::optional<Uuid> answers{};  // the earlier message this one answers
    bool spoken = false;
    std::optional<Uuid> task_id{};
    std::optional<Uuid> reply_to{};
    bool share_output = false;
    std::optional<Uuid> run_on{};
    std::optional<nlohmann::json> quote{};  // any value; null counts as none
    std::optional<Uuid> changes{};

    static PostMessage read_json(core::json::Reader& r);
};

struct EditMessage {
    std::string body{};

    static EditMessage read_json(core::json::Reader& r);
};

struct RewindMessage {
    std::optional<PostMessage> resend{};  // posted in place of the rewound message

    static RewindMessage read_json(core::json::Reader& r);
};

struct AskAside {
    std::string question{};
    std::optional<std::string> cli{};
    std::optional<std::string> model{};
    bool spoken = false;

    static AskAside read_json(core::json::Reader& r);
};

struct StartDirect {
    Uuid folder_id{};
    std::optional<std::string> folder_name{};
    std::optional<std::string> text{};  // the first instruction; none or blank queues nothing
    std::optional<std::string> cli{};
    std::optional<std::string> model{};

    static StartDirect read_json(core::json::Reader& r);
};

// The query of a page of an agent's messages.
struct MessagePage {
    static constexpr std::int64_t kDefaultLimit = 100;
    static constexpr std::int64_t kMaxLimit = 500;

    std::int64_t limit = kDefaultLimit;  // clamped to 1..500
    std::optional<Timestamp> after{};
    std::optional<Timestamp> before{};

    // Unknown keys are skipped; a limit that is no 64-bit integer or a time that is no RFC 3339
    // text is refused.
    static Result<MessagePage> from_query(const core::http::QueryParams& query);
};

// The limit of an agent's run list, clamped by the route.
struct Limit {
    std::optional<std::int64_t> limit{};
    static Result<Limit> from_query(const core::http::QueryParams& query);
};

// A page of one session's runs: the newest `limit` created before `before`; `light` leaves the
// texts out.
struct RunsQuery {
    std::optional<Timestamp> before{};
    std::optional<std::int64_t> limit{};
    bool light = false;
    static Result<RunsQuery> from_query(const core::http::QueryParams& query);
};

// The events of a run after the last one the client has.
struct RunEventsQuery {
    std::optional<std::int64_t> after{};
    static Result<RunEventsQuery> from_query(const core::http::QueryParams& query);
};

struct StopRun {
    // "step" stops only the running step, "withdraw" withdraws the run; anything else or none
    // stops the whole run.
    std::optional<std::string> mode{};

    static StopRun read_json(core::json::Reader& r);
};

// Creating an open channel: its name, and members to add besides the creator.
struct NewChannel {
    std::string name{};
    std::optional<std::string> topic{};
    std::optional<std::vector<Uuid>> agents{};
    std::optional<std::vector<Uuid>> users{};

    static NewChannel read_json(core::json::Reader& r);
};

// The newest channel message the person has seen.
struct ReadBody {
    std::int64_t last_id = 0;

    static ReadBody read_json(core::json::Reader& r);
};

// A page of a channel's timeline: messages after one, else before one, else the newest.
struct AfterQuery {
    std::optional<std::int64_t> after{};
    std::optional<std::int64_t> before{};

    static Result<AfterQuery> from_query(const core::http::QueryParams& query);
};

// A person's post in a channel; reply_to makes it a reply in that message's thread.
struct PostChannel {
    std::string body{};
    std::vector<Uuid> attachments{};  // upload ids
    std::optional<std::int64_t> reply_to{};
    bool spoken = false;
    std::optional<nlohmann::json> quote{};  // any value; null counts as none

    static PostChannel read_json(core::json::Reader& r);
};

// A member to add to a channel: kind "agent" or "user", and its id.
struct MemberBody {
    std::string kind{};
    Uuid id{};

    static MemberBody read_json(core::json::Reader& r);
};

// The other person of a direct message.
struct OpenDm {
    Uuid user_id{};

    static OpenDm read_json(core::json::Reader& r);
};

// The bell: open items, or with `cleared` the latest cleared ones.
struct BellQuery {
    bool cleared = false;
    static Result<BellQuery> from_query(const core::http::QueryParams& query);
};

// The away summary's window start, required.
struct AwayQuery {
    Timestamp since{};
    static Result<AwayQuery> from_query(const core::http::QueryParams& query);
};

// The agent whose conversation the person has looked at; none clears nothing.
struct SeenBody {
    std::optional<Uuid> agent_id{};

    static SeenBody read_json(core::json::Reader& r);
};

// Bell items to clear: every open one with `all`, else those listed. Other keys are ignored.
struct BellClearBody {
    std::vector<std::int64_t> ids{};
    bool all = false;

    static BellClearBody read_json(core::json::Reader& r);
};

// The world search: the text, the most hits per list and whether to leave agents out.
struct SearchQuery {
    std::string q{};
    std::int64_t limit = 8;
    bool skip_agents = false;
    static Result<SearchQuery> from_query(const core::http::QueryParams& query);
};

// A Slack link to show in place.
struct SlackEmbedQuery {
    std::string url{};
    static Result<SlackEmbedQuery> from_query(const core::http::QueryParams& query);
};

// Which session briefs to list.
struct SessionsQuery {
    std::optional<Uuid> id{};
    std::optional<Uuid> agent_id{};
    std::optional<std::int64_t> limit{};
    static Result<SessionsQuery> from_query(const core::http::QueryParams& query);
};

// A person's message into a running session.
struct FollowUp {
    std::string text{};
    bool interrupt = false;

    static FollowUp read_json(core::json::Reader& r);
};

// Who reviews a session, and what to look at.
struct ReviewRequest {
    std::optional<Uuid> reviewer_agent_id{};
    std::optional<std::string> reviewer_cli{};
    std::optional<std::string> reviewer_model{};
    std::optional<std::string> focus{};

    static ReviewRequest read_json(core::json::Reader& r);
};

}  // namespace nubo::routes::world
