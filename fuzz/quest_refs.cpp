// The quest references and stored choices that agents write: a quest id or prefix, a reviewer
// choice read from stored text and a report handed to the next session. A key holds only what
// the quest lookup may put into its LIKE pattern; a choice read back holds its invariants.
#include "agent/src/world/quests/find_task.hpp"
#include "core/text.hpp"
#include "shared/src/quests/attempt_results.hpp"
#include "shared/src/quests/reviewer_choice.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto key = nubo::quests::task_key(input, "open")) {
        bool hex = std::all_of(key->search.begin(), key->search.end(),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
        std::size_t n = key->search.size();
        if (!hex || (key->full ? n != 36 : (n < 8 || n > 31))) std::abort();
    }
    if (auto choice = nubo::quests::ReviewerChoice::from_text(input)) {
        if (choice->model.empty() || choice->model.starts_with('-') ||
            nubo::core::text::trim(choice->model) != choice->model)
            std::abort();
        if (nubo::quests::ReviewerChoice::from_value(choice->to_value()) != choice) std::abort();
    }
    (void)nubo::quests::handoff_text(std::string(input), std::string(input), std::nullopt, std::nullopt);
    return 0;
}
