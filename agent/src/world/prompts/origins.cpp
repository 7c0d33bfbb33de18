#include "agent/src/world/prompts/origins.hpp"

#include "agent/src/world/prompts/messages.hpp"
#include "agent/src/world/prompts/payload.hpp"
#include "agent/src/world/prompts/texts.hpp"
#include "core/text.hpp"
#include "shared/src/clarifications/continuation.hpp"

#include <algorithm>

namespace nubo::prompts {

using payload::flag;
using payload::member;
using payload::text;

namespace {

constexpr std::size_t kRequestChars = 2000;
constexpr std::size_t kPreviewChars = 12000;

struct Candidate {
    std::optional<std::string> ref;
    nlohmann::json origin;
};

bool has_attachments(const nlohmann::json& p) {
    auto* a = member(p, "attachments");
    return a && a->is_array() && !a->empty();
}

std::string request_of(std::string_view body) {
    if (body.empty()) return std::string(texts::kAttachmentOnly);
    return std::string(core::text::first_chars(body, kRequestChars));
}

nlohmann::json copied(const nlohmann::json& p, std::string_view key) {
    auto* v = member(p, key);
    return v ? *v : nlohmann::json(nullptr);
}

const quests::AgentTask* quest_with_id(const std::vector<quests::AgentTask>& quests, std::string_view id) {
    for (const auto& q : quests)
        if (core::to_string(q.id) == id) return &q;
    return nullptr;
}

std::optional<Candidate> from_message(const inbox::InboxItem& item, const std::vector<quests::AgentTask>& quests) {
    const auto& p = item.payload;
    if (!flag(p, "from_owner")) return std::nullopt;
    auto body = text(p, "body");
    auto ref = clarification_source(item);
    if (body.empty() && !(has_attachments(p) && ref)) return std::nullopt;
    nlohmann::json origin = {{"request", request_of(body)},
                             {"message_id", copied(p, "message_id")},
                             {"task_id", copied(p, "task_id")},
                             {"source_inbox_id", item.id}};
    if (auto* task = member(p, "task_id"); task && task->is_string()) {
        if (auto id = core::parse_uuid(task->get_ref<const std::string&>())) {
            auto done = std::find_if(quests.begin(), quests.end(),
                                     [&](const quests::AgentTask& q) { return q.id == *id && q.status == "done"; });
            if (done != quests.end()) {
                origin["task_id"] = nullptr;
                origin["context_task_id"] = core::to_string(done->id);
            }
        }
    }
    if (auto* channel = member(p, "clarification_channel");
        channel && channel->is_object() && clarifications::clarification_continuation_unbound(item))
        origin["clarification_channel"] = *channel;
    return Candidate{std::move(ref), std::move(origin)};
}

std::optional<Candidate> from_assignment(const inbox::InboxItem& item, const std::vector<quests::AgentTask>& quests) {
    const auto& p = item.payload;
    if (flag(p, "subscribed") || member(p, "clarification_continuation")) return std::nullopt;
    auto* task = member(p, "task_id");
    if (!task || !task->is_string()) return std::nullopt;
    const auto* quest = quest_with_id(quests, task->get_ref<const std::string&>());
    if (!quest) return std::nullopt;
    std::string request = quest->title;
    std::string description = quest->description ? std::string(core::text::trim(*quest->description)) : std::string();
    if (!description.empty()) request += "\n\n" + description;
    if (auto brief = text(p, "brief"); !brief.empty() && brief != description) request += texts::kBriefNote + brief;
    auto id = core::to_string(quest->id);
    nlohmann::json origin = {{"request", request},
                             {"task_id", id},
                             {"title", quest->title},
                             {"resume", copied(p, "resume")},
                             {"source_inbox_id", item.id}};
    return Candidate{"quest:" + id, std::move(origin)};
}

std::optional<Candidate> from_mention(const inbox::InboxItem& item) {
    const auto& p = item.payload;
    if (!flag(p, "from_owner")) return std::nullopt;
    auto* channel_v = member(p, "channel_id");
    if (!channel_v || !channel_v->is_string() || !core::parse_uuid(channel_v->get_ref<const std::string&>()))
        return std::nullopt;
    if (!payload::is_int64(member(p, "message_id"))) return std::nullopt;
    auto message_id = payload::integer(p, "message_id");
    if (message_id < 1) return std::nullopt;
    auto root = message_id;
    if (payload::is_int64(member(p, "reply_to"))) {
        root = payload::integer(p, "reply_to");
        if (root < 1) return std::nullopt;
    }
    auto body = text(p, "body");
    if (body.empty() && !has_attachments(p)) return std::nullopt;
    nlohmann::json origin = {
        {"request", request_of(body)},
        {"message_id", message_id},
        {"source_inbox_id", item.id},
        {"clarification_channel",
         {{"channel_id", core::to_string(*core::parse_uuid(channel_v->get_ref<const std::string&>()))},
          {"message_id", message_id},
          {"root_id", root}}}};
    return Candidate{"msg:ch" + std::to_string(message_id), std::move(origin)};
}

std::optional<Candidate> from_onboarding(const inbox::InboxItem& item) {
    const auto& p = item.payload;
    auto goal = text(p, "goal");
    if (!flag(p, "from_owner") || goal.empty()) return std::nullopt;
    nlohmann::json origin = {{"request", std::string(core::text::first_chars(goal, kRequestChars))},
                             {"onboarding", true},
                             {"source_inbox_id", item.id}};
    return Candidate{"onboarding", std::move(origin)};
}

std::optional<Candidate> candidate(const inbox::InboxItem& item, const std::vector<quests::AgentTask>& quests) {
    if (item.kind == "message") return from_message(item, quests);
    if (item.kind == "task.assigned") return from_assignment(item, quests);
    if (item.kind == "channel.mention") return from_mention(item);
    if (item.kind == "onboarding.finished") return from_onboarding(item);
    return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> clarification_origin(const std::vector<inbox::InboxItem>& items,
                                                   const std::vector<quests::AgentTask>& quests,
                                                   std::optional<std::string_view> source) {
    std::vector<Candidate> candidates;
    for (const auto& item : items)
        if (auto c = candidate(item, quests)) candidates.push_back(std::move(*c));
    auto wanted = source ? core::text::trim(*source) : std::string_view();
    if (!wanted.empty()) {
        for (auto& c : candidates)
            if (c.ref == wanted) return std::move(c.origin);
        return std::nullopt;
    }
    if (candidates.size() != 1) return std::nullopt;
    return std::move(candidates.front().origin);
}

std::optional<std::string> clarification_source(const inbox::InboxItem& item) {
    auto* id = member(item.payload, "message_id");
    if (!id) return std::nullopt;
    if (id->is_number()) return "msg:ch" + id->dump();
    if (id->is_string() && !id->get_ref<const std::string&>().empty())
        return "msg:" + link_ref(id->get_ref<const std::string&>());
    return std::nullopt;
}

std::vector<Uuid> clarification_targets(const std::vector<Action>& actions, const std::vector<inbox::InboxItem>& items,
                                        const std::vector<quests::AgentTask>& quests) {
    std::vector<Uuid> out;
    for (const auto& action : actions) {
        const auto* ask = std::get_if<Ask>(&action);
        if (!ask || !ask->clarify_request || core::text::is_blank(ask->text)) continue;
        std::optional<std::string_view> source;
        if (ask->clarify_source) source = *ask->clarify_source;
        auto origin = clarification_origin(items, quests, source);
        if (!origin) continue;
        auto quest = clarifications::main_clarification_task(*origin);
        if (quest && std::find(out.begin(), out.end(), *quest) == out.end()) out.push_back(*quest);
    }
    return out;
}

std::optional<std::string> clarification_continuation_preview(const inbox::InboxItem& item) {
    auto brief = clarifications::clarification_continuation_brief(item);
    if (!brief) return std::nullopt;
    return std::string(core::text::first_chars(*brief, kPreviewChars));
}

}  // namespace nubo::prompts
