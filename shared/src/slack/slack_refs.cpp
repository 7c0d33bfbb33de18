#include "shared/src/slack/slack_refs.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <vector>

namespace nubo::slack {

namespace {

constexpr std::string_view kSlackDomain = "slack.com";

constexpr std::string_view kChannelNamed = R"sql(
    SELECT payload->>'slack_channel_id' FROM world_events
     WHERE type LIKE 'slack.%' AND payload->>'owner_user_id' = $1::text
       AND lower(payload->>'channel_name') = $2 AND created_at > NOW() - interval '30 days'
     ORDER BY seq DESC
     LIMIT 1)sql";

bool digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        auto at = text.find(by, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::optional<SlackRef> message_link(std::string_view text) {
    std::string_view rest = text;
    if (rest.starts_with("https://"))
        rest.remove_prefix(8);
    else if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    else
        return std::nullopt;
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto host = rest.substr(0, slash);
    bool slack_host = host == kSlackDomain || (host.size() > kSlackDomain.size() + 1 && host.ends_with(kSlackDomain) &&
                                               host[host.size() - kSlackDomain.size() - 1] == '.');
    if (!slack_host) return std::nullopt;
    rest.remove_prefix(slash + 1);
    auto question = rest.find('?');
    auto path = rest.substr(0, question);
    auto query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
    while (path.ends_with('/')) path.remove_suffix(1);
    auto segments = split(path, '/');
    if (segments.size() < 2 || segments[0] != "archives" || !conversation_id(segments[1])) return std::nullopt;
    SlackRef out{.kind = SlackRef::Kind::channel_id, .channel = std::string(segments[1])};
    if (segments.size() == 2) return out;
    auto ts = ts_from_p(segments[2]);
    if (!ts) return std::nullopt;
    out.kind = SlackRef::Kind::message;
    out.ts = ts;
    out.link = std::string(text);
    if (!query.empty())
        for (auto param : split(query, '&')) {
            auto eq = param.find('=');
            if (param.substr(0, eq) != "thread_ts") continue;
            auto value = eq == std::string_view::npos ? std::string_view() : param.substr(eq + 1);
            if (slack_ts(value) && value != *ts) out.thread = std::string(value);
            break;
        }
    return out;
}

}  // namespace

bool conversation_id(std::string_view text) {
    if (text.size() < 2 || text.size() > 32) return false;
    if (text[0] != 'C' && text[0] != 'D' && text[0] != 'G') return false;
    return std::ranges::all_of(text, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool slack_ts(std::string_view text) {
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    auto seconds = text.substr(0, dot), fraction = text.substr(dot + 1);
    return seconds.size() <= 12 && digits(seconds) && fraction.size() == 6 && digits(fraction);
}

std::optional<std::string> ts_from_p(std::string_view segment) {
    if (segment.size() < 8 || segment.size() > 19 || !segment.starts_with('p') || !digits(segment.substr(1)))
        return std::nullopt;
    auto number = segment.substr(1);
    auto ts = std::string(number.substr(0, number.size() - 6)) + "." + std::string(number.substr(number.size() - 6));
    if (!slack_ts(ts)) return std::nullopt;
    return ts;
}

std::optional<SlackRef> parse_slack_ref(std::string_view text) {
    text = core::text::trim(text);
    while (!text.empty() && (text.front() == '<' || text.front() == '>')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '<' || text.back() == '>')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    if (text.find("://") != std::string_view::npos) return message_link(text);
    if (conversation_id(text)) return SlackRef{.kind = SlackRef::Kind::channel_id, .channel = std::string(text)};
    if (text.starts_with('#')) text.remove_prefix(1);
    auto name = core::text::lower_ascii(text);
    if (name.empty() || name.size() > 80) return std::nullopt;
    bool plain = std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
    if (!plain) return std::nullopt;
    return SlackRef{.kind = SlackRef::Kind::channel_name, .channel = std::move(name)};
}

nlohmann::json watch_match(std::string_view channel, const std::optional<std::string>& thread_root) {
    nlohmann::json out = {{"slack_channel_id", channel}};
    if (thread_root) out["thread_root"] = *thread_root;
    return out;
}

Result<std::optional<std::string>> channel_named_in(core::db::Session& s, const Uuid& person, std::string_view name) {
    auto row = NUBO_TRY(s.query_opt(kChannelNamed, core::to_string(person), std::string(name)));
    if (!row) return std::optional<std::string>{};
    auto id = row->get<std::optional<std::string>>(0);
    if (!id || !conversation_id(*id)) return std::optional<std::string>{};
    return id;
}

}  // namespace nubo::slack
