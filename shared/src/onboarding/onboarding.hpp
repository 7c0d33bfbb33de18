#pragma once
// A person's first conversation with their main agent: where it stands, kept as JSON in their
// users row until their onboarding has finished.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::core::json {
class ObjectWriter;
class Reader;
class Slot;
template <class T>
struct Decoder;
}  // namespace nubo::core::json

namespace nubo::onboarding {

// What the conversation waits for.
enum class Step : std::uint8_t { tools, cli, model, name, persona, scan, starter, goal };
inline constexpr std::array<std::string_view, 8> kStepNames = {"tools",   "cli",  "model",   "name",
                                                               "persona", "scan", "starter", "goal"};
// "tools", "cli", "model", "name", "persona", "scan", "starter", "goal".
std::string_view step_name(Step step);

struct Onboarding {
    static constexpr bool kReadsArrays = true;

    Step step = Step::tools;
    Uuid agent_id{};  // the main agent that holds the conversation
    std::optional<std::string> cli;
    std::vector<std::string> changed;  // settings of the main agent it changed, such as "name"
    std::optional<std::string> goal;

    // "step" and "agent_id" required, "changed" a list when given; also read from an array of the
    // five values in this order.
    static Onboarding read_json(core::json::Reader& r);
    // "step", "agent_id", "cli", "changed", "goal", in that order; null for an absent text.
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const Onboarding&) const = default;
};

// Stores the state while the person's onboarding has not finished; afterwards, and for an
// unknown person, nothing changes and the call succeeds.
Result<void> set_onboarding_in(core::db::Session& s, const Uuid& user, const Onboarding& state);
// The person exists and has not finished onboarding.
Result<bool> onboarding_pending_in(core::db::Session& s, const Uuid& user);
// The person's state while their onboarding has not finished, only when it is held with this
// agent; a stored value that does not read as the state counts as none.
Result<std::optional<Onboarding>> onboarding_for_in(core::db::Session& s, const Uuid& user, const Uuid& agent);

}  // namespace nubo::onboarding

// One of the eight step names, exactly.
template <>
struct nubo::core::json::Decoder<nubo::onboarding::Step> {
    static void read(Slot& s, nubo::onboarding::Step& out);
};
