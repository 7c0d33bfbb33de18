#include "agent/src/world/prompts/messages.hpp"

#include "agent/src/world/prompts/blocks.hpp"
#include "agent/src/world/prompts/payload.hpp"
#include "agent/src/world/prompts/texts.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/outside/outside.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace nubo::prompts {

namespace text = core::text;
using payload::flag;
using payload::member;
using payload::raw;

namespace {

constexpr std::size_t kMaxIds = 8;
constexpr std::array<std::string_view, 4> kImageTypes = {"image/png", "image/jpeg", "image/gif", "image/webp"};

// An attachment counts as an image when its type is one, or when it names no type.
bool is_image(const nlohmann::json& entry) {
    auto* mime = member(entry, "mime");
    if (!mime || !mime->is_string()) return true;
    return std::find(kImageTypes.begin(), kImageTypes.end(), mime->get_ref<const std::string&>()) != kImageTypes.end();
}

// The offset the timestamp was written with, in minutes east of UTC.
int offset_minutes(std::string_view s) {
    if (s.ends_with('Z') || s.ends_with('z') || s.size() < 6) return 0;
    auto tail = s.substr(s.size() - 6);
    if ((tail[0] != '+' && tail[0] != '-') || tail[3] != ':') return 0;
    int minutes = ((tail[1] - '0') * 10 + (tail[2] - '0')) * 60 + (tail[4] - '0') * 10 + (tail[5] - '0');
    return tail[0] == '-' ? -minutes : minutes;
}

// ", Mar 04 09:30" in the timestamp's own offset; empty when it is not RFC 3339.
std::string when_of(const nlohmann::json& entry) {
    auto stamp = raw(entry, "created_at");
    auto t = core::parse_rfc3339(stamp);
    if (stamp.empty() || !t) return {};
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto local = *t + std::chrono::minutes(offset_minutes(stamp));
    auto day = std::chrono::floor<std::chrono::days>(local);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::minutes>(local - day)};
    return fmt::format(", {} {:02} {:02}:{:02}", kMonths[static_cast<unsigned>(ymd.month()) - 1],
                       static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count());
}

}  // namespace

std::string pretty(const std::optional<nlohmann::json>& value) {
    if (!value || value->is_null()) return std::string(texts::kNone);
    if (value->is_string()) return value->get<std::string>();
    try {
        return value->dump(2);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

std::string sender(const nlohmann::json& p) {
    auto name = outside::one_line(payload::text_or(p, "author", texts::kSomeone), 80);
    if (payload::text(p, "author_kind") == "agent") return texts::kAgentSender + name;
    if (flag(p, "from_owner")) return name + std::string(texts::kOwnerLabel);
    if (flag(p, "trusted")) return name + std::string(texts::kTrustedLabel);
    return name + std::string(texts::kNotOwnerLabel);
}

std::string msg_tag(const nlohmann::json& p) {
    auto* id = member(p, "message_id");
    if (!id) return {};
    if (id->is_number()) return " (msg:ch" + id->dump() + ")";
    if (!id->is_string() || id->get_ref<const std::string&>().empty()) return {};
    std::string digits;
    for (char c : id->get_ref<const std::string&>())
        if (c != '-') digits += c;
    return " (msg:" + std::string(text::first_chars(digits, 8)) + ")";
}

std::string link_ref(std::string_view ref) { return links::link_ref(ref); }

std::string linked(const nlohmann::json& p) {
    auto* links = member(p, "links");
    if (!links || !links->is_array()) return {};
    std::string out;
    for (const auto& entry : *links) {
        std::string where;
        auto channel_kind = payload::text(entry, "channel_kind");
        if (channel_kind == "dm") where = texts::kInADirectMessage;
        else if (!channel_kind.empty()) where = texts::kInChannel + payload::text(entry, "channel_name");
        // Linked messages are written by anyone in the channel: their words must not pose as markers.
        out += fmt::format(texts::kLinkedLine, link_ref(payload::text(entry, "ref")),
                           outside::defused(payload::text_or(entry, "author", texts::kSomeone)), where, when_of(entry),
                           outside::defused(payload::text(entry, "excerpt")));
    }
    return out;
}

std::string attached(const nlohmann::json& p) {
    std::string out;
    if (auto* attachments = member(p, "attachments"); attachments && attachments->is_array()) {
        auto images = std::count_if(attachments->begin(), attachments->end(), is_image);
        if (images == 1) out += texts::kOneImage;
        else if (images > 1) out += fmt::format(texts::kImages, images);
    }
    if (auto* files = member(p, "files"); files && files->is_array()) {
        for (const auto& f : *files) {
            auto* name_v = member(f, "name");
            auto name = name_v && name_v->is_string() ? name_v->get<std::string>() : std::string(texts::kFileName);
            auto* content = member(f, "text");
            if (content && content->is_string()) {
                out += fmt::format(texts::kFileText, name, flag(f, "truncated") ? texts::kCutShort : "",
                                   outside::defused(content->get_ref<const std::string&>()));
                continue;
            }
            auto* mime_v = member(f, "mime");
            auto mime = mime_v && mime_v->is_string() ? mime_v->get<std::string>() : std::string(texts::kUnknownType);
            auto* id = member(f, "id");
            std::string upload = id && id->is_string() ? texts::kUploadId + id->get<std::string>() : std::string();
            out += fmt::format(texts::kFileRef, name, mime, upload, texts::kFileAdvice);
        }
    }
    return out;
}

AttachedIds attached_ids(const std::vector<nlohmann::json>& payloads) {
    AttachedIds out;
    auto known = [&](const Uuid& id) {
        return std::find(out.images.begin(), out.images.end(), id) != out.images.end() ||
               std::any_of(out.files.begin(), out.files.end(), [&](const auto& f) { return f.first == id; });
    };
    for (const auto& p : payloads) {
        auto* attachments = member(p, "attachments");
        if (!attachments || !attachments->is_array()) continue;
        for (const auto& entry : *attachments) {
            auto* id_v = member(entry, "id");
            if (!id_v || !id_v->is_string()) continue;
            auto id = core::parse_uuid(id_v->get_ref<const std::string&>());
            if (!id || known(*id)) continue;
            if (is_image(entry)) {
                if (out.images.size() < kMaxIds) out.images.push_back(*id);
            } else if (out.files.size() < kMaxIds) {
                out.files.emplace_back(*id, raw(entry, "name"));
            }
        }
    }
    return out;
}

std::string quote_lines(std::string_view s) {
    std::string out;
    for (auto line : lines_of(s)) {
        if (!out.empty()) out += '\n';
        out += "> ";
        out += line;
    }
    return out;
}

std::string answered_quote(const nlohmann::json& p) {
    auto answers = payload::text(p, "answers");
    if (answers.empty()) return {};
    auto* origin = member(p, "clarify_origin");
    std::string request = origin ? payload::text(*origin, "request") : std::string();
    std::string out(texts::kReplyingHeading);
    if (!request.empty()) out += fmt::format(texts::kOriginalRequest, quote_lines(request));
    if (origin) {
        if (auto* task = member(*origin, "task_id"); task && task->is_string())
            out += fmt::format(texts::kContinueQuest, task->get_ref<const std::string&>());
        if (flag(*origin, "onboarding")) {
            out += texts::kContinueOnboarding;
        } else if (auto tag = std::string(text::trim(msg_tag(*origin))); !tag.empty()) {
            out += fmt::format(texts::kOriginalMessage, tag);
        }
    }
    out += texts::kQuestionHeading;
    out += quote_lines(answers);
    out += '\n';
    return out;
}

std::string transcript(const nlohmann::json& p) {
    auto t = outside::defused(payload::text(p, "transcript"));
    if (t.empty()) return std::string(texts::kNothingEarlier);
    return std::string(texts::kTranscriptHeading) + t;
}

std::string channel_thread_hint(const nlohmann::json& p) {
    auto* reply_to = member(p, "reply_to");
    if (!payload::is_int64(reply_to)) return {};
    return fmt::format(texts::kThreadHint, payload::integer(p, "reply_to"));
}

std::string last_replies(const std::vector<std::pair<Uuid, std::string>>& replies) {
    if (replies.empty()) return {};
    std::string entries;
    for (const auto& [id, body] : replies) {
        auto words = text::words(body);
        if (words.size() > 6) words.resize(6);
        std::string first;
        for (auto w : words) {
            if (!first.empty()) first += ' ';
            first += w;
        }
        if (!entries.empty()) entries += ", ";
        entries += fmt::format("msg:{} (\"{}...\")", links::short_ref(id), first);
    }
    if (replies.size() == 1) return fmt::format(texts::kLastReply, entries);
    return fmt::format(texts::kLastReplies, entries);
}

std::string tail_chars(std::string_view s, std::size_t n) { return std::string(text::last_chars(s, n)); }

}  // namespace nubo::prompts
