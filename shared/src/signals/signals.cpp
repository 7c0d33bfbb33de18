#include "shared/src/signals/signals.hpp"

#include "core/db/session.hpp"
#include "core/time.hpp"

namespace nubo::signals {

namespace {
constexpr std::string_view kNotify = "SELECT pg_notify($1, $2)";
}

Result<events::WorldEvent> wire(events::NewEvent event, std::optional<Uuid> org_id) {
    if (event.type != "presence.canvas" && event.type != "agent.typing")
        return fail(event.type + " is not a live-only signal");
    events::WorldEvent signal;
    signal.seq = 0;
    signal.type = std::move(event.type);
    signal.agent_id = event.agent_id;
    signal.session_id = event.session_id;
    signal.run_id = event.run_id;
    signal.task_id = event.task_id;
    signal.actor_user_id = event.actor_user_id;
    signal.payload = std::move(event.payload);
    signal.created_at = core::now();
    signal.org_id = org_id;
    return signal;
}

Result<std::string> encode(const events::WorldEvent& signal) {
    auto text = signal.to_json();
    if (text.size() > kMaxBytes)
        return fail(signal.type + " signal is " + std::to_string(text.size()) + " bytes, over " +
                    std::to_string(kMaxBytes));
    return text;
}

std::optional<events::WorldEvent> decode(std::string_view payload) {
    auto event = events::WorldEvent::from_json(payload);
    if (!event || event->seq != 0) return std::nullopt;
    if (event->type != "presence.canvas" && event->type != "agent.typing") return std::nullopt;
    return std::move(*event);
}

Result<void> signal_in(core::db::Session& s, const events::NewEvent& event, const std::optional<Uuid>& org_id) {
    auto text = NUBO_TRY(encode(NUBO_TRY(wire(event, org_id))));
    NUBO_TRY(s.exec(kNotify, kChannel, text));
    return {};
}

bool needs_scope(const events::WorldEvent& signal) {
    if (signal.agent_id) return true;
    const auto& p = signal.payload;
    if (!p.is_object()) return false;
    for (const char* key : {"channel_id", "thread_user_id"}) {
        auto at = p.find(key);
        if (at != p.end() && !at->is_null()) return true;
    }
    return false;
}

}  // namespace nubo::signals
