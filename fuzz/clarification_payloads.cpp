// Inbox payloads and clarification requests as owners' messages, channel mentions and answers
// leave them: the input is a JSON object whose "kind" names the inbox item's kind and whose
// "payload" is its payload (also read as a request). The readers never fail on any shape, routes
// keep positive ids, and what reads as a continuation always yields a brief.
#include "shared/src/clarifications/continuation.hpp"
#include "shared/src/clarifications/main_answers.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_route(const std::optional<nubo::clarifications::ChannelRoute>& route) {
    if (route && (route->message_id <= 0 || route->root_id <= 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace c = nubo::clarifications;
    auto input = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (input.is_discarded() || !input.is_object()) return 0;
    nubo::inbox::InboxItem item;
    item.agent_id = nubo::core::new_uuid();
    if (auto kind = input.find("kind"); kind != input.end() && kind->is_string()) item.kind = kind->get<std::string>();
    item.payload = input.value("payload", nlohmann::json());
    const auto& p = item.payload;

    (void)c::main_clarification_task(p);
    (void)c::main_clarification_context_task(p);
    (void)c::main_clarification_source(p);
    (void)c::main_clarification_resumes(p);
    // A card naming both a quest and a context quest takes no answer at all.
    if (c::main_clarification_task(p) && c::main_clarification_context_task(p) && c::main_answer_fits(p, std::nullopt))
        std::abort();
    check_route(c::clarification_channel_from_mention(p));
    if (p.is_object() && p.contains("clarification_channel")) check_route(c::clarification_channel_route(p["clarification_channel"]));
    (void)c::clarification_channel_handoff(p);
    auto meta = c::clarification_continuation_meta(p);
    auto task = c::clarification_continuation_task(item);
    if (item.kind == "task.assigned" && meta.has_value() != task.has_value()) std::abort();
    bool unbound = c::clarification_continuation_unbound(item);
    auto brief = c::clarification_continuation_brief(item);
    if (unbound && !brief) std::abort();
    c::CandidateRow row{item.agent_id, item.kind, "pending", p};
    if (meta && item.kind == "task.assigned" && !c::clarification_continuation_matches(item, meta->status, item.agent_id, row) &&
        c::main_clarification_open(meta->status, item.agent_id, item.agent_id, meta->resume))
        std::abort();
    if (unbound && !c::clarification_continuation_unbound_matches(item, row)) std::abort();
    return 0;
}
