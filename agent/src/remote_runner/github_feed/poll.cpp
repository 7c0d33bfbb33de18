#include "agent/src/remote_runner/github_feed/poll.hpp"

#include "core/json/reader.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace nubo::remote_runner::github_feed {

namespace {

using nubo::github_feed::GithubNotification;

constexpr std::chrono::seconds kRequestLimit{30};
constexpr std::chrono::seconds kOverlap{120};
constexpr std::chrono::seconds kServerBusyWait{300};
constexpr std::chrono::seconds kNoFeedWait{3600};
constexpr std::size_t kPagesSince = 5;
constexpr std::size_t kPagesFirst = 1;
constexpr int kDetailBudget = 6;
constexpr std::size_t kGroup = 100;
constexpr std::size_t kSnippetChars = 700;
constexpr std::array<std::string_view, 7> kDirectReasons = {"author",  "manual",       "assign",          "mention",
                                                            "comment", "team_mention", "review_requested"};

bool success(unsigned status) { return status >= 200 && status <= 299; }

const nlohmann::json* string_at(const nlohmann::json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto at = v.find(key);
    return at != v.end() && at->is_string() ? &*at : nullptr;
}

std::string upload_body(std::span<const GithubNotification> group) {
    auto list = nlohmann::json::array();
    for (const auto& n : group) list.push_back(n.to_json());
    return nlohmann::json{{"notifications", std::move(list)}}.dump();
}

}  // namespace

core::http::Client feed_client() {
    core::http::ClientOptions options;
    options.max_time = kRequestLimit;
    return core::http::Client(std::move(options));
}

core::http::ClientRequest github_request(std::string url, const std::string& token) {
    core::http::ClientRequest request("GET", std::move(url));
    request.timeout = kRequestLimit;
    if (request.url.starts_with(nubo::github_feed::api_base()))
        request.headers.emplace_back("Authorization", "Bearer " + token);
    request.headers.emplace_back("Accept", "application/vnd.github+json");
    request.headers.emplace_back("X-GitHub-Api-Version", "2022-11-28");
    request.headers.emplace_back("User-Agent", "nubo-runner");
    return request;
}

core::Task<void> enrich(const core::http::Client& http, const std::string& token,
                        std::vector<GithubNotification>& records) {
    int budget = kDetailBudget;
    for (auto& n : records) {
        if (budget == 0) break;
        if (!n.comment_api_url || std::ranges::find(kDirectReasons, n.reason) == kDirectReasons.end()) continue;
        --budget;
        auto answer = co_await http.fetch(github_request(*n.comment_api_url, token));
        if (!answer || !success(answer->status)) continue;
        auto body = nlohmann::json::parse(answer->body, nullptr, false);
        if (body.is_discarded()) continue;
        if (auto* user = body.is_object() && body.contains("user") ? &body["user"] : nullptr)
            if (auto* login = string_at(*user, "login")) n.actor = login->get<std::string>();
        if (auto* text = string_at(body, "body")) n.snippet = core::text::first_chars(text->get_ref<const std::string&>(), kSnippetChars);
        if (auto* page = string_at(body, "html_url"); page && page->get_ref<const std::string&>().starts_with(nubo::github_feed::web_base()))
            n.url = page->get<std::string>();
        if (n.validate()) n.actor.clear();
    }
}

core::Task<Outcome> poll(const core::http::Client& http, const std::string& token, const RunnerApi& api,
                         FeedState& state) {
    auto start = core::now();
    auto first = github_request(feed_url(state), token);
    if (state.last_modified) first.headers.emplace_back("If-Modified-Since", *state.last_modified);
    auto answer = co_await http.fetch(std::move(first));
    if (!answer) co_return Failed{std::move(answer.error())};

    std::uint64_t interval = 60;
    if (auto text = header_text(*answer, "x-poll-interval"))
        if (auto secs = unsigned_number(*text)) interval = *secs;

    auto status = answer->status;
    if (status == 304 && state.primed) co_return Idle{interval};
    if (status == 401) co_return Problem{"GitHub refused the gh login on this Mac"};
    if (status == 403 || status == 429) {
        if (auto wait = limited(*answer)) co_return BackingOff{"rate limited", *wait};
        co_return Problem{"the gh login on this Mac cannot read notifications (it needs the notifications or repo scope)"};
    }
    if (status >= 500 && status <= 599) co_return BackingOff{status_error("GitHub", status).message(), kServerBusyWait};
    if (!success(status) && status != 304) co_return Failed{status_error("GitHub notifications", status)};

    auto last_modified = header_text(*answer, "last-modified");
    std::vector<nlohmann::json> items;
    if (status != 304) {
        auto next = next_link(header_text(*answer, "link").value_or(""));
        auto page = nlohmann::json::parse(answer->body, nullptr, false);
        if (!page.is_array())
            co_return Failed{Error("not a JSON array").add_context("GitHub sent unreadable notifications")};
        for (auto& item : page) items.push_back(std::move(item));
        auto limit = state.since ? kPagesSince : kPagesFirst;
        for (std::size_t pages = 1; pages < limit && next; ++pages) {
            auto more = co_await http.fetch(github_request(std::move(*next), token));
            if (!more) co_return Failed{std::move(more.error())};
            if (!success(more->status)) break;
            next = next_link(header_text(*more, "link").value_or(""));
            auto body = nlohmann::json::parse(more->body, nullptr, false);
            if (body.is_array())
                for (auto& item : body) items.push_back(std::move(item));
        }
    }

    std::vector<GithubNotification> records;
    for (const auto& item : items)
        if (auto n = GithubNotification::from_api(item)) records.push_back(std::move(*n));
    if (state.primed) co_await enrich(http, token, records);
    for (auto& n : records) n.comment_api_url.reset();

    if (!records.empty() || !state.primed) {
        std::size_t at = 0;
        do {
            auto count = std::min(kGroup, records.size() - at);
            auto group = std::span<const GithubNotification>(records).subspan(at, count);
            at += count;
            auto sent = co_await api.post_github(upload_body(group));
            if (!sent) co_return Failed{std::move(sent.error()).add_context("GitHub feed upload failed")};
            if (sent->status == 404 || sent->status == 405)
                co_return BackingOff{"the Nubo server has no GitHub feed yet", kNoFeedWait};
            if (!success(sent->status)) co_return Failed{status_error("GitHub feed upload", sent->status)};
            auto reply = core::json::read<Reply>(sent->body);
            if (!reply || !reply->enabled) co_return Idle{interval};
            if (reply->primed)
                core::log::info(kLogTarget, "GitHub feed primed, older notifications stay quiet",
                                {{"items", static_cast<std::uint64_t>(count)}});
            else if (reply->created > 0)
                core::log::info(kLogTarget, "GitHub feed sent new notifications", {{"created", reply->created}});
        } while (at < records.size());
        state.primed = true;
    }

    if (last_modified) state.last_modified = std::move(last_modified);
    state.since = start - kOverlap;
    co_return Idle{interval};
}

}  // namespace nubo::remote_runner::github_feed
