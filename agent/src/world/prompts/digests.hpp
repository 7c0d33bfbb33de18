#pragma once
// Notifications written outside the system (GitHub, Slack, feeds), shown to an agent as data:
// defused, labelled with how far their authors may be trusted, and folded into one digest each
// when they come in bursts.
#include "shared/src/inbox/inbox.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace nubo::prompts {

// Kinds that begin with "github.".
bool is_github(const inbox::InboxItem& item);
// "slack.watched", and "slack.notification" not addressed to the agent through the Slack app.
bool is_digestible_slack(const inbox::InboxItem& item);

// The entry of one GitHub notification in the digest.
std::string github_line(const inbox::InboxItem& item);
std::string slack_kind(std::string_view word);
// The Slack author on one line with the trust label.
std::string slack_author(const nlohmann::json& payload);
// What the owner watches that brought the message, or empty.
std::string watched_note(const nlohmann::json& payload);
// One entry per feed item, joined with line feeds.
std::string feed_digest(const std::vector<nlohmann::json>& items);

std::string github_digest(const std::vector<const inbox::InboxItem*>& items);
// For two or more Slack items: grouped by conversation in order of first appearance.
std::string slack_digest(const std::vector<const inbox::InboxItem*>& items);

// Every line feed followed by two spaces.
std::string indented(std::string_view text);

}  // namespace nubo::prompts
