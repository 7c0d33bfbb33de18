#include "shared/src/clarifications/continuation.hpp"

#include "core/text.hpp"
#include "shared/src/quests/clarification_text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace nubo::clarifications {

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<Uuid> uuid_member(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return core::parse_uuid(v->get_ref<const std::string&>());
}

std::optional<std::int64_t> positive(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    if (!v) return std::nullopt;
    std::int64_t n = 0;
    if (v->is_number_integer()) n = v->get<std::int64_t>();
    else if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
        n = static_cast<std::int64_t>(v->get<std::uint64_t>());
    else return std::nullopt;
    if (n <= 0) return std::nullopt;
    return n;
}

bool flag(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

bool no_task(const nlohmann::json& payload) {
    auto* v = member(payload, "task_id");
    return !v || v->is_null();
}

}  // namespace

std::optional<Uuid> main_clarification_task(const nlohmann::json& request) { return uuid_member(request, "task_id"); }

std::optional<Handoff> clarification_handoff(const nlohmann::json& payload) {
    auto* h = member(payload, "clarification_handoff");
    if (!h || !h->is_object()) return std::nullopt;
    auto* question = member(*h, "question");
    auto* answer = member(*h, "answer");
    if (!question || !question->is_string() || !answer || !answer->is_string()) return std::nullopt;
    Handoff out{std::nullopt, question->get<std::string>(), answer->get<std::string>()};
    if (auto* request = member(*h, "request")) {
        if (!request->is_string()) return std::nullopt;
        out.request = request->get<std::string>();
    }
    return out;
}

std::optional<ContinuationMeta> clarification_continuation_meta(const nlohmann::json& payload) {
    auto card = uuid_member(payload, "clarification_continuation");
    auto task = uuid_member(payload, "task_id");
    auto* status = member(payload, "clarification_status");
    if (!card || !task || !status || !status->is_string() || !flag(payload, "resume")) return std::nullopt;
    return ContinuationMeta{status->get<std::string>(), *card, *task, flag(payload, "clarification_resume")};
}

std::optional<std::string> clarification_channel_handoff(const nlohmann::json& payload) {
    auto* channel = member(payload, "clarification_channel");
    if (!channel) return std::nullopt;
    auto id = uuid_member(*channel, "channel_id");
    auto root = positive(*channel, "root_id");
    if (!id || !root) return std::nullopt;
    return "\n\n[private channel handoff]\nThe accepted answer and files are private. Put any outward update in the "
           "original channel with post_to_channel (channel: " +
           core::to_string(*id) + ", thread: msg:ch" + std::to_string(*root) + ") without quoting private details.";
}

bool clarification_continuation_unbound(const inbox::InboxItem& item) {
    const auto& p = item.payload;
    if (item.kind != "message" || !no_task(p) || !flag(p, "from_owner")) return false;
    auto handoff = clarification_handoff(p);
    return uuid_member(p, "clarification_continuation") && handoff && handoff->request;
}

std::optional<std::string> clarification_continuation_brief(const inbox::InboxItem& item) {
    const auto& p = item.payload;
    bool bound = item.kind == "task.assigned" && clarification_continuation_meta(p);
    bool unbound = clarification_continuation_unbound(item);
    if (!bound && !unbound) return std::nullopt;
    if (auto* h = member(p, "clarification_handoff"); h && h->is_object()) {
        auto handoff = clarification_handoff(p);
        if (!handoff) return std::nullopt;
        std::optional<std::string_view> request;
        if (handoff->request) request = *handoff->request;
        auto brief = quests::clarification_exchange(request, handoff->question, handoff->answer, p);
        if (unbound) {
            if (auto note = clarification_channel_handoff(p)) brief += *note;
        }
        return brief;
    }
    if (!bound) return std::nullopt;
    auto* brief = member(p, "brief");
    if (!brief || !brief->is_string()) return std::nullopt;
    auto text = core::text::trim(brief->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text) + quests::clarification_answer_resources(p);
}

}  // namespace nubo::clarifications
