#include "agent/src/world/prompts/digests.hpp"

#include "agent/src/world/prompts/payload.hpp"
#include "agent/src/world/prompts/texts.hpp"
#include "core/text.hpp"
#include "shared/src/outside/outside.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nubo::prompts {

using payload::member;
using payload::text;
using payload::text_or;

namespace {

std::string_view github_label(std::string_view kind) {
    if (kind == "github.ci") return texts::kLabelCi;
    if (kind == "github.mention") return texts::kLabelMention;
    if (kind == "github.comment") return texts::kLabelComment;
    if (kind == "github.assigned") return texts::kLabelAssigned;
    if (kind == "github.state_change") return texts::kLabelStateChange;
    if (kind == "github.review_requested") return texts::kLabelReviewRequest;
    return texts::kLabelNotification;
}

std::string conversation_of(const nlohmann::json& p) {
    auto thread = text(p, "thread_ts");
    return text_or(p, "channel_name", text(p, "slack_channel_id")) + " (" + text_or(p, "team", text(p, "team_id")) +
           ")" + (thread.empty() ? std::string() : texts::kThreadHeading + thread);
}

}  // namespace

bool is_github(const inbox::InboxItem& item) { return item.kind.starts_with("github."); }

bool is_digestible_slack(const inbox::InboxItem& item) {
    return item.kind == "slack.watched" || (item.kind == "slack.notification" && !payload::flag(item.payload, "addressed"));
}

std::string indented(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

std::string github_line(const inbox::InboxItem& item) {
    const auto& p = item.payload;
    auto repo = text_or(p, "repo_name", text(p, "repo"));
    if (auto* number = member(p, "number"); payload::is_int64(number))
        repo += "#" + std::to_string(payload::integer(p, "number"));
    auto out = fmt::format(texts::kGithubLine, github_label(item.kind), repo, text_or(p, "subject_type", texts::kThreadType),
                           outside::one_line(text(p, "title"), 300));
    if (auto actor = text(p, "actor"); !actor.empty()) out += texts::kLatestFrom + actor;
    if (auto* watch = member(p, "watch"); watch && watch->is_object()) out += texts::kYouWatch + watch->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "]";
    if (auto snippet = text(p, "snippet"); !snippet.empty()) out += "\n  " + indented(outside::defused(snippet));
    out += "\n  link: " + text_or(p, "url", texts::kNone);
    return out;
}

std::string slack_kind(std::string_view word) {
    if (word == "dm") return texts::kSlackDm;
    if (word == "thread") return texts::kSlackThread;
    if (word == "mention") return texts::kLabelMention;
    if (word == "watched") return texts::kSlackWatchedKind;
    if (word == "highlight") return texts::kSlackHighlight;
    return std::string(word);
}

std::string slack_author(const nlohmann::json& p) {
    auto name = outside::one_line(text_or(p, "author", texts::kSomeone), 80);
    auto trust = payload::raw(p, "author_trust");
    if (trust == "trusted") return name + std::string(texts::kTrustedLabel);
    if (trust == "owner") return name + std::string(texts::kOwnerLabel);
    return name + std::string(texts::kNotOwnerLabel);
}

std::string watched_note(const nlohmann::json& p) {
    auto* watch = member(p, "watch");
    if (!watch || !watch->is_object()) return {};
    auto* channel = member(*watch, "slack_channel_id");
    if (!channel || !channel->is_string()) return {};
    auto* root = member(*watch, "thread_root");
    if (root && root->is_string()) return fmt::format(texts::kWatchThread, root->get_ref<const std::string&>());
    return std::string(texts::kWatchChannel);
}

std::string feed_digest(const std::vector<nlohmann::json>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += '\n';
        auto title = outside::one_line(text(item, "title"), 300);
        out += "- " + (title.empty() ? std::string(texts::kUntitled) : title);
        if (auto published = text(item, "published"); !published.empty())
            out += " (" + outside::one_line(published, 40) + ")";
        auto link = outside::one_line(text(item, "link"), 500);
        if (link.starts_with("https://") || link.starts_with("http://")) out += "\n  link: " + link;
        if (auto summary = text(item, "summary"); !summary.empty())
            out += "\n  " + indented(core::text::trim(outside::defused(summary)));
    }
    return out;
}

std::string github_digest(const std::vector<const inbox::InboxItem*>& items) {
    std::string out = fmt::format(texts::kGithubHeading, items.size(), items.size() == 1 ? "" : "s");
    out += "\n";
    out += texts::kGithubData;
    out += "\n<<<github";
    for (const auto* item : items) out += "\n" + github_line(*item);
    out += "\ngithub>>>\n";
    out += texts::kGithubClosing;
    return out;
}

std::string slack_digest(const std::vector<const inbox::InboxItem*>& items) {
    std::vector<std::pair<std::string, std::string>> conversations;  // heading, entries
    for (const auto* item : items) {
        const auto& p = item->payload;
        auto entry = "- " + slack_kind(text(p, "kind")) + " from " + slack_author(p) + watched_note(p) + ": " +
                     indented(outside::defused(text(p, "text"))) + "\n  link: " + text_or(p, "permalink", texts::kNone);
        auto heading = conversation_of(p);
        auto it = std::find_if(conversations.begin(), conversations.end(),
                               [&](const auto& c) { return c.first == heading; });
        if (it == conversations.end()) conversations.emplace_back(std::move(heading), std::move(entry));
        else it->second += "\n" + entry;
    }
    std::string out = fmt::format(texts::kSlackHeading, items.size());
    for (std::size_t i = 0; i < conversations.size(); ++i) {
        out += i == 0 ? "\n" : "\n\n";
        out += conversations[i].first + ":\n" + conversations[i].second;
    }
    out += "\n";
    out += texts::kSlackClosing;
    return out;
}

}  // namespace nubo::prompts
