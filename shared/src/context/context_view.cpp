#include "shared/src/context/context_view.hpp"

#include "core/json/writer.hpp"
#include "shared/src/context/context.hpp"

namespace nubo::context {

namespace {
constexpr std::string_view kNotStarted = "The main session has not started yet, so there is nothing to compact.";
}

std::optional<std::string_view> ContextView::unsupported_reason(std::string_view cli, bool session_started) {
    if (auto cannot = compact_unsupported(cli)) return cannot;
    if (!session_started) return kNotStarted;
    return std::nullopt;
}

void ContextView::write_json(core::json::ObjectWriter& w) const {
    w.field("agent_id", agent_id)
        .field("session_id", session_id)
        .field("used_tokens", used_tokens)
        .field("max_tokens", max_tokens)
        .field("model", model)
        .field("cli", cli)
        .field("updated_at", updated_at)
        .field("compact_supported", compact_supported)
        .field("compact_unsupported_reason", compact_unsupported_reason)
        .field("pending", pending)
        .field("auto_context_tokens", auto_context_tokens)
        .field("auto_context_action", auto_context_action);
}

}  // namespace nubo::context
