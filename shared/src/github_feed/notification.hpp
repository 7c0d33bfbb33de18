#pragma once
// A GitHub notification as a person's Mac forwards it: built by the runner from GitHub's
// notifications API, checked and turned into a world event by the server. One record and one set
// of rules serve both sides.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::json {
class Reader;
}

namespace nubo::github_feed {

// GitHub's web address for repositories and its REST API address, each ending in "/". Settings
// (NUBO_GITHUB_WEB_URL, NUBO_GITHUB_API_URL, a "/" added when missing) with GitHub's public
// addresses as defaults, so that tests can stand in for GitHub on a loopback port.
std::string web_base();
std::string api_base();

struct GithubNotification {
    std::string id{};  // GitHub's notification thread id, digits
    Timestamp updated_at{};
    std::string reason{};
    std::string repo{};  // owner/name
    std::string subject_type{};
    std::string title{};
    std::optional<std::int64_t> number{};
    std::string url{};      // the page to open; may be empty
    std::string actor{};    // may be empty
    std::string snippet{};  // may be empty
    std::optional<std::string> comment_api_url{};

    // None when acceptable, else the first failing rule's sentence.
    std::optional<std::string> validate() const;
    // "github.review_requested", "github.assigned", "github.mention", "github.comment",
    // "github.state_change", "github.ci" or "github.other".
    std::string event_type() const;
    // The event payload for the feed's owner.
    nlohmann::json payload(const Uuid& owner) const;

    // One item of GitHub's notifications API, when it makes a valid record.
    static std::optional<GithubNotification> from_api(const nlohmann::json& item);

    static GithubNotification read_json(core::json::Reader& r);
    // Keys in sorted order, `number` null when none, `comment_api_url` left out when none.
    nlohmann::json to_json() const;
    bool operator==(const GithubNotification&) const = default;
};

struct SubjectLink {
    std::optional<std::int64_t> number;
    std::string url;
};
// The page a person would open for a subject's API address in the repository.
SubjectLink subject_link(std::string_view api_url, std::string_view repo, std::string_view subject_type);

}  // namespace nubo::github_feed
