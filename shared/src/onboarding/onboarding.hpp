#pragma once
// The state of a person's scripted first conversation with their main agent, kept as JSON in
// their users row until the conversation ends.
#include "core/uuid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::json {
class Reader;
class ObjectWriter;
class Slot;
template <class T>
struct Decoder;
}  // namespace nubo::core::json

namespace nubo::onboarding {

// What the conversation waits for, in the order it asks.
enum class Step : std::uint8_t { tools, cli, model, name, persona, scan, starter, goal };
inline constexpr std::array<std::string_view, 8> kSteps = {"tools",   "cli",  "model",   "name",
                                                           "persona", "scan", "starter", "goal"};
std::string_view as_str(Step step);

struct Onboarding {
    static constexpr bool kReadsArrays = true;

    Step step = Step::tools;
    Uuid agent_id{};  // the main agent that holds the conversation
    std::optional<std::string> cli{};
    std::vector<std::string> changed{};  // what the conversation changed: "name", "persona", ...
    std::optional<std::string> goal{};

    // "step" and "agent_id" required; also read from an array of the five values in this order.
    static Onboarding read_json(core::json::Reader& r);
    // All five keys, null for an absent text.
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const Onboarding&) const = default;
};

}  // namespace nubo::onboarding

// One of the eight step names, exactly.
template <>
struct nubo::core::json::Decoder<nubo::onboarding::Step> {
    static void read(Slot& s, nubo::onboarding::Step& out);
};
