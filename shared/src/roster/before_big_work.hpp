#pragma once
// How a person's agents go about a large piece of work: ask when something is unclear (the
// default), just build, or always show a plan first. One text form serves the column, JSON and
// display alike.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace nubo::core::db {
class Session;
}
namespace nubo::agents {
struct WorldAgent;
}

namespace nubo::roster {

enum class BeforeBigWork { ask_when_unclear, just_build, always_show_plan };
inline constexpr std::array<std::string_view, 3> kBeforeBigWorkTexts = {"ask_when_unclear", "just_build",
                                                                        "always_show_plan"};

// "ask_when_unclear", "just_build", "always_show_plan".
std::string_view text_of(BeforeBigWork choice);
// Exactly one of the three texts (case and white space matter).
std::optional<BeforeBigWork> parse_before_big_work(std::string_view text);
// What the agent is told of the mode above its task; its quick form when the quest's pace is
// exactly "quick".
std::string_view mode_text(BeforeBigWork choice, std::string_view pace);

// The person's choice; no such person, no choice or a stored text that does not parse give the
// default.
Result<BeforeBigWork> before_big_work_in(core::db::Session& s, const Uuid& user);
// Whether a person had that id is not reported.
Result<void> set_before_big_work_in(core::db::Session& s, const Uuid& user, BeforeBigWork choice);
// The owner's choice; the default, without a read, for an agent without an owner.
Result<BeforeBigWork> agent_before_big_work_in(core::db::Session& s, const agents::WorldAgent& agent);

}  // namespace nubo::roster

namespace nubo::core::json {
class Slot;
template <class T>
struct Decoder;
// Read from JSON as one of its three texts; any other is refused naming them.
template <>
struct Decoder<roster::BeforeBigWork> {
    static void read(Slot& s, roster::BeforeBigWork& out);
};
}  // namespace nubo::core::json
