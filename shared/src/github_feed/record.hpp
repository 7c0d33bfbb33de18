#pragma once
// Taking in a batch of a person's GitHub notifications: the first batch after the feed is switched
// on only marks what is there as seen; later ones make one event per new notification version and
// hurry the merge checks of the quests they concern.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/github_feed/notification.hpp"

#include <cstdint>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::core::json {
class Reader;
class ObjectWriter;
}

namespace nubo::github_feed {

inline constexpr std::size_t kMostNotifications = 100;

// The body of an upload.
struct GithubBatch {
    std::vector<GithubNotification> notifications{};
    static GithubBatch read_json(core::json::Reader& r);
};

struct GithubRecorded {
    bool enabled = false;
    bool primed = false;
    std::uint64_t created = 0;
    std::vector<Uuid> quests{};  // each once, in the order first met

    // The runner reads the three counts, each with its default when absent; quests stay unread.
    static GithubRecorded read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
};

// One transaction: locks the owner's row for the whole upload.
Result<GithubRecorded> record_github_in(core::db::Session& s, const Uuid& owner,
                                        const std::vector<GithubNotification>& notifications);

}  // namespace nubo::github_feed
