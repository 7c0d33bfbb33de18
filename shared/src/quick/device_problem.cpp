#include "shared/src/quick/device_problem.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/runners/placement.hpp"

#include <fmt/format.h>

#include <string_view>

namespace nubo::quick {

namespace {

// own_device is null when the device row is gone.
constexpr std::string_view kAgentDevice = R"sql(
    SELECT a.name, a.runner_id, w.owner_user_id = a.owner_user_id AS own_device,
           COALESCE((w.capabilities->>'quick')::boolean, FALSE) AS quick, w.name AS device_name
      FROM agent_profiles a LEFT JOIN world_runners w ON w.id = a.runner_id
     WHERE a.id = $1)sql";

constexpr std::string_view kNoDevice =
    "{} has no device yet, so a quick chat has nowhere to run. Pick a device in Devices first.";
constexpr std::string_view kSharedDevice = "{} runs on a shared device. Quick chats run only on your own devices.";
constexpr std::string_view kOlderApp = "{} runs an older Nubo. Update the app there to use quick chats with {}.";

}  // namespace

Result<std::optional<std::string>> quick_device_problem_in(core::db::Session& s, const Uuid& agent_id) {
    auto row = NUBO_TRY(s.query_opt(kAgentDevice, agent_id));
    if (!row) return fail("agent not found");
    auto name = row->get<std::string>("name");
    if (!row->get_opt<Uuid>("runner_id")) {
        // The world worker runs agents without a device while it is connected.
        if (NUBO_TRY(runners::cloud_online_in(s))) return std::optional<std::string>{};
        return fmt::format(fmt::runtime(kNoDevice), name);
    }
    if (!row->get_opt<bool>("own_device").value_or(false)) return fmt::format(fmt::runtime(kSharedDevice), name);
    if (!row->get<bool>("quick")) {
        auto device = row->get_opt<std::string>("device_name");
        std::string label = device && !core::text::is_blank(*device) ? *device : "its device";
        return fmt::format(fmt::runtime(kOlderApp), label, name);
    }
    return std::optional<std::string>{};
}

}  // namespace nubo::quick
