#include "api/src/routes/world/requests.hpp"

#include "core/http/extract.hpp"
#include "core/json/error.hpp"
#include "core/json/writer.hpp"

#include <algorithm>

namespace nubo::routes::world {

TurnOptions TurnOptions::read_json(core::json::Reader& r) {
    TurnOptions o;
    o.model = r.optional<std::string>("model");
    o.effort = r.optional<std::string>("effort");
    o.fast = r.defaulted<bool>("fast");
    return o;
}

void TurnOptions::write_json(core::json::ObjectWriter& w) const {
    w.field_if_some("model", model).field_if_some("effort", effort).field("fast", fast);
}

PostMessage PostMessage::read_json(core::json::Reader& r) {
    PostMessage m;
    m.body = r.required<std::string>("body");
    m.attachments = r.defaulted<std::vector<Uuid>>("attachments");
    m.options = r.optional<TurnOptions>("options");
    m.answers = r.optional<Uuid>("answers");
    m.spoken = r.defaulted<bool>("spoken");
    m.task_id = r.optional<Uuid>("task_id");
    m.reply_to = r.optional<Uuid>("reply_to");
    m.share_output = r.defaulted<bool>("share_output");
    m.run_on = r.optional<Uuid>("run_on");
    m.quote = r.optional<nlohmann::json>("quote");
    m.changes = r.optional<Uuid>("changes");
    return m;
}

EditMessage EditMessage::read_json(core::json::Reader& r) { return EditMessage{r.required<std::string>("body")}; }

RewindMessage RewindMessage::read_json(core::json::Reader& r) {
    return RewindMessage{r.optional<PostMessage>("resend")};
}

AskAside AskAside::read_json(core::json::Reader& r) {
    AskAside a;
    a.question = r.required<std::string>("question");
    a.cli = r.optional<std::string>("cli");
    a.model = r.optional<std::string>("model");
    a.spoken = r.defaulted<bool>("spoken");
    return a;
}

StartDirect StartDirect::read_json(core::json::Reader& r) {
    StartDirect d;
    d.folder_id = r.required<Uuid>("folder_id");
    d.folder_name = r.optional<std::string>("folder_name");
    d.text = r.optional<std::string>("text");
    d.cli = r.optional<std::string>("cli");
    d.model = r.optional<std::string>("model");
    return d;
}

namespace {

Result<std::optional<Timestamp>> time_param(const core::http::QueryParams& query, std::string_view name) {
    auto text = query.get(name);
    if (!text) return std::optional<Timestamp>{};
    auto t = core::parse_rfc3339(*text);
    if (!t) return fail("query parameter " + std::string(name) + ": not an RFC 3339 time");
    return t;
}

}  // namespace

Result<MessagePage> MessagePage::from_query(const core::http::QueryParams& query) {
    MessagePage page;
    if (auto limit = NUBO_TRY(query.get_as<std::int64_t>("limit"))) page.limit = std::clamp<std::int64_t>(*limit, 1, kMaxLimit);
    page.after = NUBO_TRY(time_param(query, "after"));
    page.before = NUBO_TRY(time_param(query, "before"));
    return page;
}

Result<Limit> Limit::from_query(const core::http::QueryParams& query) {
    return Limit{NUBO_TRY(query.get_as<std::int64_t>("limit"))};
}

Result<RunsQuery> RunsQuery::from_query(const core::http::QueryParams& query) {
    RunsQuery out;
    out.before = NUBO_TRY(time_param(query, "before"));
    out.limit = NUBO_TRY(query.get_as<std::int64_t>("limit"));
    out.light = NUBO_TRY(query.get_as<bool>("light")).value_or(false);
    return out;
}

Result<RunEventsQuery> RunEventsQuery::from_query(const core::http::QueryParams& query) {
    return RunEventsQuery{NUBO_TRY(query.get_as<std::int64_t>("after"))};
}

StopRun StopRun::read_json(core::json::Reader& r) { return StopRun{r.optional<std::string>("mode")}; }

NewChannel NewChannel::read_json(core::json::Reader& r) {
    NewChannel c;
    c.name = r.required<std::string>("name");
    c.topic = r.optional<std::string>("topic");
    c.agents = r.optional<std::vector<Uuid>>("agents");
    c.users = r.optional<std::vector<Uuid>>("users");
    return c;
}

ReadBody ReadBody::read_json(core::json::Reader& r) { return ReadBody{r.required<std::int64_t>("last_id")}; }

Result<AfterQuery> AfterQuery::from_query(const core::http::QueryParams& query) {
    AfterQuery out;
    for (std::string_view key : {"after", "before"}) {
        if (query.get_all(key).size() > 1) return fail(core::json::duplicate_field(key));
        (key == "after" ? out.after : out.before) = NUBO_TRY(query.get_as<std::int64_t>(key));
    }
    return out;
}

PostChannel PostChannel::read_json(core::json::Reader& r) {
    PostChannel p;
    p.body = r.required<std::string>("body");
    p.attachments = r.defaulted<std::vector<Uuid>>("attachments");
    p.reply_to = r.optional<std::int64_t>("reply_to");
    p.spoken = r.defaulted<bool>("spoken");
    p.quote = r.optional<nlohmann::json>("quote");
    return p;
}

MemberBody MemberBody::read_json(core::json::Reader& r) {
    MemberBody m;
    m.kind = r.required<std::string>("kind");
    m.id = r.required<Uuid>("id");
    return m;
}

OpenDm OpenDm::read_json(core::json::Reader& r) { return OpenDm{r.required<Uuid>("user_id")}; }

Result<BellQuery> BellQuery::from_query(const core::http::QueryParams& query) {
    return BellQuery{NUBO_TRY(query.get_as<bool>("cleared")).value_or(false)};
}

Result<AwayQuery> AwayQuery::from_query(const core::http::QueryParams& query) {
    auto since = NUBO_TRY(time_param(query, "since"));
    if (!since) return fail("query parameter since: missing");
    return AwayQuery{*since};
}

SeenBody SeenBody::read_json(core::json::Reader& r) { return SeenBody{r.optional<Uuid>("agent_id")}; }

BellClearBody BellClearBody::read_json(core::json::Reader& r) {
    return BellClearBody{r.defaulted<std::vector<std::int64_t>>("ids"), r.defaulted<bool>("all")};
}

Result<SearchQuery> SearchQuery::from_query(const core::http::QueryParams& query) {
    auto q = query.get("q");
    if (!q) return fail("query parameter q: missing");
    SearchQuery out;
    out.q = std::string(*q);
    out.limit = NUBO_TRY(query.get_as<std::int64_t>("limit")).value_or(out.limit);
    out.skip_agents = NUBO_TRY(query.get_as<bool>("skip_agents")).value_or(false);
    return out;
}

Result<SlackEmbedQuery> SlackEmbedQuery::from_query(const core::http::QueryParams& query) {
    auto url = query.get("url");
    if (!url) return fail("query parameter url: missing");
    return SlackEmbedQuery{std::string(*url)};
}

Result<SessionsQuery> SessionsQuery::from_query(const core::http::QueryParams& query) {
    SessionsQuery out;
    out.id = NUBO_TRY(query.get_as<Uuid>("id"));
    out.agent_id = NUBO_TRY(query.get_as<Uuid>("agent_id"));
    out.limit = NUBO_TRY(query.get_as<std::int64_t>("limit"));
    return out;
}

FollowUp FollowUp::read_json(core::json::Reader& r) {
    return FollowUp{r.required<std::string>("text"), r.defaulted<bool>("interrupt")};
}

ReviewRequest ReviewRequest::read_json(core::json::Reader& r) {
    ReviewRequest out;
    out.reviewer_agent_id = r.optional<Uuid>("reviewer_agent_id");
    out.reviewer_cli = r.optional<std::string>("reviewer_cli");
    out.reviewer_model = r.optional<std::string>("reviewer_model");
    out.focus = r.optional<std::string>("focus");
    return out;
}

}  // namespace nubo::routes::world
