// What people send for an agent's kit: skill files and their addresses, omp configurations (whose
// masked form must read back), and tool-server definitions read for secret references, masked and
// checked for secrets of their own, then prepared for a job: hidden values dropped and references
// filled in from granted keys, which leaves no reference behind.
#include "shared/src/environment/secret_refs.hpp"
#include "shared/src/kit/masking.hpp"
#include "shared/src/kit/skills.hpp"
#include "shared/src/omp_config/omp_config.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto skill = nubo::kit::parse_skill_markdown(text);
    if (!skill.body.empty() && skill.body != text) __builtin_trap();
    (void)nubo::kit::raw_skill_url(text);
    (void)nubo::omp_config::secret_names(text);
    if (auto shown = nubo::omp_config::masked(text); shown && shown->hidden) {
        auto again = nubo::omp_config::masked(shown->text);
        if (!again || again->hidden) __builtin_trap();
    }
    auto definition = nlohmann::json::parse(text, nullptr, false);
    if (definition.is_discarded()) return 0;
    (void)nubo::environment::validate_mcp_transport(definition);
    auto names = nubo::environment::secret_reference_names(definition);
    auto runnable = nubo::environment::runnable_definition(definition);
    if (names) {
        std::map<std::string, std::string> granted;
        for (const auto& name : *names) granted[name] = "value";
        if (auto resolved = nubo::environment::resolve_definition(runnable, granted)) {
            for (const char* section : {"env", "headers"})
                if (resolved->contains(section) && nubo::environment::holds_reference((*resolved)[section]))
                    __builtin_trap();
        }
    }
    auto masked = nubo::kit::masked_definition(definition);
    (void)nubo::kit::keyless_definition(definition);
    (void)nubo::kit::masked_definition(masked);
    if (nubo::kit::mask_definition(definition) && nubo::kit::mask_definition(definition)) __builtin_trap();
    return 0;
}
