// The JSON forms of terminal frames, terminal jobs and terminal session rows.
#include "shared/src/terminal/terminal.hpp"

#include "core/db/row.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace nubo::terminal {

namespace {

// In the order of the variant's alternatives.
constexpr std::array<std::string_view, 17> kTypes = {"in",     "resize", "close", "hello", "out",   "error",
                                                     "bye",    "status", "closed", "ping", "frame", "page",
                                                     "idle",   "mouse",  "key",    "paste", "open"};
static_assert(kTypes.size() == std::variant_size_v<decltype(TermFrame::kind)>);

using core::json::ObjectWriter;
using core::json::Reader;

TermFrame::Kind read_kind(std::size_t index, Reader& r);

}  // namespace

std::string_view TermFrame::type() const { return kTypes[kind.index()]; }

std::string_view shell_kind() { return "shell"; }

core::json::ReadResult<TermFrame> TermFrame::parse(std::string_view text) { return core::json::read<TermFrame>(text); }

TermFrame TermFrame::read_json(Reader& r) {
    if (!r.has("type")) {
        r.required<std::string>("type");  // reports the missing member
        return {};
    }
    auto type = r.required<std::string>("type");
    if (!r.ok()) return {};
    for (std::size_t i = 0; i < kTypes.size(); ++i) {
        if (kTypes[i] == type) return TermFrame{read_kind(i, r)};
    }
    r.fail("type", core::json::unknown_variant(type, kTypes));
    return {};
}

namespace {

TermFrame::Kind read_kind(std::size_t index, Reader& r) {
    switch (index) {
        case 0: return frame::In{r.required<std::string>("data")};
        case 1: return frame::Resize{r.required<std::uint16_t>("cols"), r.required<std::uint16_t>("rows")};
        case 2: return frame::Close{r.optional<std::string>("reason")};
        case 3: {
            frame::Hello h;
            h.cols = r.required<std::uint16_t>("cols");
            h.rows = r.required<std::uint16_t>("rows");
            h.cwd = r.required<std::string>("cwd");
            return h;
        }
        case 4: return frame::Out{r.required<std::string>("data")};
        case 5: return frame::Error{r.required<std::string>("message")};
        case 6: return frame::Bye{r.required<std::string>("reason")};
        case 7: {
            frame::Status s;
            s.state = r.required<std::string>("state");
            s.device = r.optional<std::string>("device");
            return s;
        }
        case 8: return frame::Closed{r.required<std::string>("reason")};
        case 9: return frame::Ping{};
        case 10: {
            frame::Frame f;
            f.seq = r.required<std::uint64_t>("seq");
            f.data = r.required<std::string>("data");
            f.width = r.required<std::uint32_t>("width");
            f.height = r.required<std::uint32_t>("height");
            return f;
        }
        case 11: return frame::Page{r.required<std::string>("url")};
        case 12: return frame::Idle{r.required<std::string>("reason")};
        case 13: {
            frame::Mouse m;
            m.event = r.required<std::string>("event");
            m.x = r.required<double>("x");
            m.y = r.required<double>("y");
            m.button = r.optional<std::string>("button");
            m.clicks = r.optional<std::uint32_t>("clicks");
            m.dx = r.optional<double>("dx");
            m.dy = r.optional<double>("dy");
            m.modifiers = r.defaulted<std::uint8_t>("modifiers");
            return m;
        }
        case 14: {
            frame::Key k;
            k.event = r.required<std::string>("event");
            k.key = r.required<std::string>("key");
            k.code = r.optional<std::string>("code");
            k.text = r.optional<std::string>("text");
            k.key_code = r.optional<std::uint32_t>("key_code");
            k.modifiers = r.defaulted<std::uint8_t>("modifiers");
            return k;
        }
        case 15: return frame::Paste{r.required<std::string>("text")};
        default: return frame::Open{r.required<std::string>("url")};
    }
}

struct WriteFields {
    ObjectWriter& w;
    void operator()(const frame::In& f) const { w.field("data", f.data); }
    void operator()(const frame::Resize& f) const { w.field("cols", f.cols).field("rows", f.rows); }
    void operator()(const frame::Close& f) const { w.field("reason", f.reason); }
    void operator()(const frame::Hello& f) const { w.field("cols", f.cols).field("rows", f.rows).field("cwd", f.cwd); }
    void operator()(const frame::Out& f) const { w.field("data", f.data); }
    void operator()(const frame::Error& f) const { w.field("message", f.message); }
    void operator()(const frame::Bye& f) const { w.field("reason", f.reason); }
    void operator()(const frame::Status& f) const { w.field("state", f.state).field("device", f.device); }
    void operator()(const frame::Closed& f) const { w.field("reason", f.reason); }
    void operator()(const frame::Ping&) const {}
    void operator()(const frame::Frame& f) const {
        w.field("seq", f.seq).field("data", f.data).field("width", f.width).field("height", f.height);
    }
    void operator()(const frame::Page& f) const { w.field("url", f.url); }
    void operator()(const frame::Idle& f) const { w.field("reason", f.reason); }
    void operator()(const frame::Mouse& f) const {
        w.field("event", f.event).field("x", f.x).field("y", f.y);
        w.field_if_some("button", f.button).field_if_some("clicks", f.clicks);
        w.field_if_some("dx", f.dx).field_if_some("dy", f.dy);
        w.field("modifiers", f.modifiers);
    }
    void operator()(const frame::Key& f) const {
        w.field("event", f.event).field("key", f.key);
        w.field_if_some("code", f.code).field_if_some("text", f.text).field_if_some("key_code", f.key_code);
        w.field("modifiers", f.modifiers);
    }
    void operator()(const frame::Paste& f) const { w.field("text", f.text); }
    void operator()(const frame::Open& f) const { w.field("url", f.url); }
};

}  // namespace

void TermFrame::write_json(ObjectWriter& w) const {
    w.field("type", type());
    std::visit(WriteFields{w}, kind);
}

std::string TermFrame::to_text() const { return core::json::to_text(*this); }

nlohmann::json TermFrame::to_value() const { return core::json::to_value(*this); }

TerminalJob TerminalJob::read_json(Reader& r) {
    TerminalJob j;
    j.id = r.required<Uuid>("id");
    j.cols = r.required<std::int32_t>("cols");
    j.rows = r.required<std::int32_t>("rows");
    j.kind = r.defaulted<std::string>("kind", std::string(shell_kind()));
    j.agent_id = r.optional<Uuid>("agent_id");
    j.task_id = r.optional<Uuid>("task_id");
    return j;
}

void TerminalJob::write_json(ObjectWriter& w) const {
    w.field("id", id).field("cols", cols).field("rows", rows).field("kind", kind).field("agent_id", agent_id);
    w.field_if_some("task_id", task_id);
}

TerminalSession TerminalSession::from_row(const core::db::Row& row) {
    TerminalSession t;
    t.id = row.get<Uuid>("id");
    t.owner_user_id = row.get<Uuid>("owner_user_id");
    t.runner_id = row.get<Uuid>("runner_id");
    t.kind = row.get<std::string>("kind");
    t.agent_id = row.get_opt<Uuid>("agent_id");
    t.cols = row.get<std::int32_t>("cols");
    t.rows = row.get<std::int32_t>("rows");
    t.status = row.get<std::string>("status");
    t.close_reason = row.get_opt<std::string>("close_reason");
    t.last_activity_at = row.get<Timestamp>("last_activity_at");
    t.created_at = row.get<Timestamp>("created_at");
    t.closed_at = row.get_opt<Timestamp>("closed_at");
    return t;
}

}  // namespace nubo::terminal
