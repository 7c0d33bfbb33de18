#include "shared/src/slack/slack_events.hpp"

#include <string_view>

namespace nubo::slack {

bool hidden_from(const events::WorldEvent& event, const Uuid& viewer) {
    std::string_view type = event.type;
    auto owner = event.owner_user_id();
    if (type.starts_with("slack.") || type.starts_with("todo.") || type.starts_with("github."))
        return owner != viewer;
    if (type.starts_with("timer.")) return owner && *owner != viewer;
    return false;
}

}  // namespace nubo::slack
