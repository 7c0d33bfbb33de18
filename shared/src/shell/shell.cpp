#include "shared/src/shell/shell.hpp"

#include "core/env.hpp"
#include "core/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nubo::shell {

namespace {
constexpr std::size_t kOutputChars = 4000;
}

std::uint64_t shell_timeout() { return core::env::clamped_uint("WORLD_SHELL_TIMEOUT_SECS", 120, 1, 600); }

bool hidden_from(std::string_view type, const nlohmann::json& payload, const std::optional<Uuid>& agent_id,
                 const std::set<Uuid>& own_agents) {
    bool shell_activity = type.starts_with("shell.");
    if (!shell_activity && type == "message.created" && payload.is_object()) {
        auto shared = payload.find("shell_share");
        shell_activity = shared != payload.end() && shared->is_boolean() && shared->get<bool>();
    }
    if (!shell_activity) return false;
    return !agent_id || !own_agents.contains(*agent_id);
}

std::string shell_message_body(std::string_view command, const ShellEnded& ended) {
    std::string_view output = ended.output;
    while (output.ends_with('\n')) output.remove_suffix(1);
    std::string shown(output);
    auto chars = core::text::count_code_points(output);
    if (chars > kOutputChars) shown = "...\n" + std::string(output.substr(core::text::offset_after(output, chars - kOutputChars)));

    std::string status;
    if (ended.status == "cancelled") {
        status = "cancelled";
    } else if (ended.exit_code) {
        status = fmt::format("exit {} \u00B7 {:.1f}s", *ended.exit_code,
                             static_cast<double>(ended.duration_ms.value_or(0)) / 1000.0);
    } else {
        status = ended.error.value_or("failed");
    }
    if (shown.empty()) return fmt::format("$ {}\n\n({})", command, status);
    return fmt::format("$ {}\n\n{}\n\n({})", command, shown, status);
}

}  // namespace nubo::shell
