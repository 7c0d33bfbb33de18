// Quest options as agents and people send them, and the schedule expressions they write: the
// first line of the input is a cron expression, the rest a JSON object of quest options. Whatever
// validates keeps the bounds that the database's checks rely on.
#include "core/cron.hpp"
#include "shared/src/cron_util/cron_util.hpp"
#include "shared/src/quests/choice.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    auto expression = input.substr(0, newline);
    if (auto s = nubo::core::cron::Schedule::parse(nubo::cron_util::normalize(expression)))
        (void)s->next_after(nubo::Timestamp{});
    if (newline == std::string_view::npos) return 0;
    auto args = nlohmann::json::parse(input.substr(newline + 1), nullptr, false);
    if (args.is_discarded()) return 0;
    auto choice = nubo::quests::QuestChoice::from_args(args);
    if (!choice) return 0;
    auto valid = choice->validate();
    if (!valid) return 0;
    if (valid->attempts && (*valid->attempts < 1 || *valid->attempts > 3)) std::abort();
    if (valid->crew_size && (*valid->crew_size < 2 || *valid->crew_size > 4)) std::abort();
    if (valid->attempt_variants && valid->attempts && valid->attempt_variants->size() > std::size_t(*valid->attempts))
        std::abort();
    if (valid->pace == "quick" && ((valid->attempts && *valid->attempts > 1) || valid->plan_first == true)) std::abort();
    return 0;
}
