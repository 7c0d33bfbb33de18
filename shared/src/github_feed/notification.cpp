#include "shared/src/github_feed/notification.hpp"

#include "core/env.hpp"
#include "core/json/reader.hpp"
#include "core/text.hpp"

#include <charconv>

namespace nubo::github_feed {

namespace {

constexpr std::string_view kDefaultWeb = "https://github.com/";
constexpr std::string_view kDefaultApi = "https://api.github.com/";
constexpr std::size_t kTitleChars = 300;
constexpr std::size_t kSnippetChars = 600;

std::string base_setting(const char* name, std::string_view fallback) {
    auto value = core::env::get(name);
    std::string out = value && !value->empty() ? *value : std::string(fallback);
    if (!out.ends_with('/')) out += '/';
    return out;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view s, std::size_t min, std::size_t max, auto ok) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}

bool repo_part(std::string_view part) {
    auto ok = [](char c) { return ascii_alnum(c) || c == '-' || c == '_' || c == '.'; };
    return all_of(part, 1, 100, ok) && part.find_first_not_of('.') != std::string_view::npos;
}

bool valid_repo(std::string_view repo) {
    auto slash = repo.find('/');
    if (slash == std::string_view::npos) return false;
    return repo_part(repo.substr(0, slash)) && repo_part(repo.substr(slash + 1));
}

// Trimmed; more than `limit` characters keep the first `limit` - 3 and "...".
std::string clip(std::string_view text, std::size_t limit) {
    auto t = core::text::trim(text);
    if (core::text::count_code_points(t) <= limit) return std::string(t);
    return std::string(core::text::first_chars(t, limit - 3)) + "...";
}

std::optional<std::string> branch_of(std::string_view title) {
    auto at = title.rfind(" for ");
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = title.substr(at + 5);
    if (rest.ends_with(" branch")) rest.remove_suffix(7);
    return std::string(core::text::trim(rest));
}

std::string text_at(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::int64_t> signed_number(std::string_view s) {
    bool plus = s.starts_with('+');
    if (plus) s.remove_prefix(1);
    if (s.empty() || (plus && !ascii_digit(s.front()))) return std::nullopt;
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return out;
}

bool hex(std::string_view s) {
    auto ok = [](char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    return all_of(s, 1, s.size(), ok);
}

}  // namespace

std::string web_base() { return base_setting("NUBO_GITHUB_WEB_URL", kDefaultWeb); }
std::string api_base() { return base_setting("NUBO_GITHUB_API_URL", kDefaultApi); }

std::optional<std::string> GithubNotification::validate() const {
    if (!all_of(id, 1, 32, ascii_digit)) return "invalid notification id";
    if (!valid_repo(repo)) return "invalid repository";
    auto word = [](char c) { return ascii_alnum(c) || c == '_'; };
    if (!all_of(reason, 1, 40, word) || !all_of(subject_type, 1, 40, word)) return "invalid reason or subject type";
    if (!url.empty() && !url.starts_with(web_base())) return "invalid link";
    auto login = [](char c) { return ascii_alnum(c) || c == '-' || c == '_' || c == '[' || c == ']'; };
    if (!actor.empty() && !all_of(actor, 1, 60, login)) return "invalid actor";
    if (number && *number <= 0) return "invalid number";
    return std::nullopt;
}

std::string GithubNotification::event_type() const {
    if (reason == "review_requested") return "github.review_requested";
    if (reason == "assign") return "github.assigned";
    if (reason == "mention" || reason == "team_mention") return "github.mention";
    if (reason == "author" || reason == "manual" || reason == "comment") return "github.comment";
    if (reason == "state_change") return "github.state_change";
    if (reason == "ci_activity" || subject_type == "CheckSuite") return "github.ci";
    return "github.other";
}

nlohmann::json GithubNotification::payload(const Uuid& owner) const {
    nlohmann::json p = {
        {"owner_user_id", core::to_string(owner)},
        {"notification_id", id},
        {"repo", core::text::lower_ascii(repo)},
        {"repo_name", repo},
        {"subject_type", subject_type},
        {"title", clip(title, kTitleChars)},
        {"url", url},
        {"reason", reason},
        {"updated_at", core::to_rfc3339(updated_at)},
    };
    if (number) p["number"] = *number;
    if (!actor.empty()) p["actor"] = actor;
    if (!core::text::is_blank(snippet)) p["snippet"] = clip(snippet, kSnippetChars);
    if (event_type() == "github.ci")
        if (auto branch = branch_of(title)) p["branch"] = *branch;
    return p;
}

SubjectLink subject_link(std::string_view api_url, std::string_view repo, std::string_view subject_type) {
    std::string page = web_base() + std::string(repo);
    std::string prefix = api_base() + "repos/" + std::string(repo) + "/";
    std::string_view rest = api_url.starts_with(prefix) ? api_url.substr(prefix.size()) : std::string_view();
    auto slash = rest.find('/');
    auto kind = rest.substr(0, slash);
    std::string_view id;
    if (slash != std::string_view::npos) id = rest.substr(slash + 1).substr(0, rest.substr(slash + 1).find('/'));
    auto number = signed_number(id);
    if (number) {
        if (kind == "pulls") return {number, page + "/pull/" + std::to_string(*number)};
        if (kind == "issues") return {number, page + "/issues/" + std::to_string(*number)};
        if (kind == "discussions") return {number, page + "/discussions/" + std::to_string(*number)};
    }
    if (kind == "commits" && hex(id)) return {std::nullopt, page + "/commit/" + std::string(id)};
    if (subject_type == "CheckSuite") return {std::nullopt, page + "/actions"};
    return {std::nullopt, page};
}

std::optional<GithubNotification> GithubNotification::from_api(const nlohmann::json& item) {
    if (!item.is_object() || !item.contains("subject")) return std::nullopt;
    const auto& subject = item["subject"];
    GithubNotification n;
    n.id = text_at(item, "id");
    n.reason = text_at(item, "reason");
    n.repo = item.contains("repository") ? text_at(item["repository"], "full_name") : std::string();
    n.subject_type = text_at(subject, "type");
    n.title = text_at(subject, "title");
    auto updated = item.find("updated_at");
    if (updated == item.end() || !updated->is_string()) return std::nullopt;
    auto at = core::parse_rfc3339(updated->get_ref<const std::string&>());
    if (!at) return std::nullopt;
    n.updated_at = *at;
    auto link = subject_link(text_at(subject, "url"), n.repo, n.subject_type);
    n.number = link.number;
    n.url = std::move(link.url);
    if (auto comment = text_at(subject, "latest_comment_url"); comment.starts_with(api_base()))
        n.comment_api_url = std::move(comment);
    if (n.validate()) return std::nullopt;
    return n;
}

GithubNotification GithubNotification::read_json(core::json::Reader& r) {
    GithubNotification n;
    n.id = r.required<std::string>("id");
    n.updated_at = r.required<Timestamp>("updated_at");
    n.reason = r.required<std::string>("reason");
    n.repo = r.required<std::string>("repo");
    n.subject_type = r.required<std::string>("subject_type");
    n.title = r.defaulted<std::string>("title");
    n.number = r.optional<std::int64_t>("number");
    n.url = r.defaulted<std::string>("url");
    n.actor = r.defaulted<std::string>("actor");
    n.snippet = r.defaulted<std::string>("snippet");
    n.comment_api_url = r.optional<std::string>("comment_api_url");
    return n;
}

nlohmann::json GithubNotification::to_json() const {
    nlohmann::json out = {
        {"id", id},         {"updated_at", core::to_rfc3339(updated_at)},
        {"reason", reason}, {"repo", repo},
        {"subject_type", subject_type}, {"title", title},
        {"number", number ? nlohmann::json(*number) : nlohmann::json(nullptr)},
        {"url", url},       {"actor", actor},
        {"snippet", snippet},
    };
    if (comment_api_url) out["comment_api_url"] = *comment_api_url;
    return out;
}

}  // namespace nubo::github_feed
