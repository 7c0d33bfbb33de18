#pragma once
// A quest's options as stored on its row, and applying a validated choice to them.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/quests/choice.hpp"
#include "shared/src/quests/reviewer_choice.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
class Reader;
}  // namespace nubo::core::json

namespace nubo::world {
class WorldStore;
}

namespace nubo::quests {

struct QuestOptions {
    bool plan_first = false;
    std::int16_t attempts = 1;
    nlohmann::json attempt_variants = nlohmann::json::array();  // {"cli", "model"} per attempt
    bool ci_feedback = false;
    std::string pace = "normal";
    std::optional<std::string> context{};  // none: the agent's own setting applies
    std::optional<std::string> asking{};
    std::optional<std::int16_t> crew_size{};
    std::optional<nlohmann::json> crew_variants{};

    // The first six columns must be selected; asking, crew_size and crew_variants may be left out.
    static QuestOptions from_row(const core::db::Row& row);
    // The nine keys in field order, absent ones as null.
    void write_json(core::json::ObjectWriter& w) const;
    static QuestOptions read_json(core::json::Reader& r);

    // "medium" for claude on a quick quest.
    std::optional<std::string> effort_for(std::string_view backend) const;
    // The one variant of a single-attempt quest with an executor.
    std::optional<ReviewerChoice> single_variant() const;
    // The variant of attempt n (from 1).
    std::optional<ReviewerChoice> variant(std::int16_t n) const;

    bool operator==(const QuestOptions&) const = default;
};

// A choice that the quest's stored options rule out; callers tell it from database failures.
class InvalidQuestOptions {
public:
    explicit InvalidQuestOptions(std::string_view message) : message_(message) {}
    const std::string& message() const { return message_; }
    // InvalidQuestOptions("...")
    std::string debug() const;
    bool operator==(const InvalidQuestOptions&) const = default;

private:
    std::string message_;
};

// Applies the choice to the quest inside the caller's transaction (the quest row stays locked
// until it ends). An empty choice touches nothing. Turning plan_first off releases the inbox items
// that waited for the quest's plan and wakes their agents at commit. The outer error is "no such
// quest" or a database failure; the inner one a combination the stored options rule out.
Result<std::expected<void, InvalidQuestOptions>> set_quest_options_in(core::db::Session& s, const Uuid& quest,
                                                                      const ValidChoice& choice);

// The quest's options; the defaults for an id without a quest.
Result<QuestOptions> quest_options_in(core::db::Session& s, const Uuid& quest);
// Stores the choice in one transaction; an empty choice opens none. Options the stored ones rule
// out are refused with their sentence.
core::Task<Result<void>> set_quest_options(const world::WorldStore& store, Uuid quest, ValidChoice choice);

}  // namespace nubo::quests
