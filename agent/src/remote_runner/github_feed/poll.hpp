#pragma once
// One poll of the GitHub notifications feed: the person's unread notifications since the last
// poll, a few details for those that concern them directly, handed to the server in batches of at
// most 100; the state moves on only when all of that went through.
#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/github_feed/state.hpp"

#include "shared/src/github_feed/notification.hpp"
#include "shared/src/github_feed/record.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace nubo::remote_runner::github_feed {

// The poll went through, nothing changed, or the server did not take the batch: poll again after
// the interval GitHub asks for.
struct Idle {
    std::uint64_t interval = 60;
    bool operator==(const Idle&) const = default;
};
// GitHub refuses the login or its scope: a sentence for the person.
struct Problem {
    std::string sentence;
    bool operator==(const Problem&) const = default;
};
// GitHub or the server asks the runner to wait.
struct BackingOff {
    std::string reason;
    std::chrono::seconds wait{};
    bool operator==(const BackingOff&) const = default;
};
struct Failed {
    Error error;
};
using Outcome = std::variant<Idle, Problem, BackingOff, Failed>;

// The server's answer to one upload: whether it has the feed on, whether it took the batch as the
// priming one (recorded quietly), and how many notifications were new.
using Reply = nubo::github_feed::GithubRecorded;

// The feed's own client: every request ends within 30 seconds.
core::http::Client feed_client();
// A GET with GitHub's conventions. The token goes only to addresses under the API base.
core::http::ClientRequest github_request(std::string url, const std::string& token);

// Fills actor, snippet and url from the latest comment of up to six records that concern the
// person directly.
core::Task<void> enrich(const core::http::Client& http, const std::string& token,
                        std::vector<nubo::github_feed::GithubNotification>& records);

// One poll; `state` advances only when the poll completed.
core::Task<Outcome> poll(const core::http::Client& http, const std::string& token, const RunnerApi& api,
                         FeedState& state);

}  // namespace nubo::remote_runner::github_feed
