#include "shared/src/onboarding/onboarding.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace nubo::onboarding {

std::string_view as_str(Step step) { return kSteps[static_cast<std::size_t>(step)]; }

Onboarding Onboarding::read_json(core::json::Reader& r) {
    Onboarding o;
    o.step = r.required<Step>("step");
    o.agent_id = r.required<Uuid>("agent_id");
    o.cli = r.optional<std::string>("cli");
    o.changed = r.defaulted<std::vector<std::string>>("changed");
    o.goal = r.optional<std::string>("goal");
    return o;
}

void Onboarding::write_json(core::json::ObjectWriter& w) const {
    w.string("step", as_str(step)).uuid("agent_id", agent_id).field("cli", cli).field("changed", changed).field(
        "goal", goal);
}

}  // namespace nubo::onboarding

void nubo::core::json::Decoder<nubo::onboarding::Step>::read(Slot& s, nubo::onboarding::Step& out) {
    if (auto i = s.read_name(nubo::onboarding::kSteps)) out = static_cast<nubo::onboarding::Step>(*i);
}
