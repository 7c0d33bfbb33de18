#pragma once
// The GitHub feed's memory between polls (github-feed.json in the runner root), and the pacing
// rules it reads from GitHub's answers.
#include "core/http/client.hpp"
#include "core/time.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::remote_runner::github_feed {

struct FeedState {
    std::optional<Timestamp> since{};
    std::optional<std::string> last_modified{};
    bool primed = false;

    // One compact object, keys since, last_modified, primed; absent values null.
    std::string to_text() const;
    bool operator==(const FeedState&) const = default;
};

// The saved state; the default one when the file is missing, unreadable or not valid.
FeedState load(const std::filesystem::path& root);
// Writes a temporary file and renames it over the state; a failure is logged only.
void save(const std::filesystem::path& root, const FeedState& state);

// The notifications list of the API base, from `since` in whole seconds when it is set.
std::string feed_url(const FeedState& state);
// The next page of a `link` header, only when it lies under the API base.
std::optional<std::string> next_link(std::string_view link);
// An unsigned decimal number, one leading "+" allowed, nothing else around it.
std::optional<std::uint64_t> unsigned_number(std::string_view text);
// The header's value when every byte is visible ASCII or a tab.
std::optional<std::string> header_text(const core::http::ClientResponse& answer, std::string_view name);
// The wait GitHub asks for: retry-after seconds, else the rate-limit reset (60 to 3600 s) when no
// request is left.
std::optional<std::chrono::seconds> limited(const core::http::ClientResponse& answer, Timestamp now = core::now());

}  // namespace nubo::remote_runner::github_feed
