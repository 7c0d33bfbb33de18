#pragma once
// The request bodies and query of the to-do routes.
#include "core/error.hpp"
#include "core/json/reader.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/todos/todo.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::http {
class QueryParams;
}

namespace nubo::routes::todos {

inline constexpr std::int64_t kDefaultDoneDays = 7;

struct CreateTodo {
    std::string text{};
    std::optional<std::int16_t> priority{};
    std::optional<Timestamp> due_at{};
    std::optional<Timestamp> nudge_at{};
    std::optional<bool> repeat_nudge{};
    std::optional<nlohmann::json> source{};

    static CreateTodo read_json(core::json::Reader& r);
};

// A status beside the keys of a to-do patch, in one object.
struct UpdateTodo {
    std::optional<std::string> status{};
    nubo::todos::TodoPatch patch{};

    static UpdateTodo read_json(core::json::Reader& r);
};

struct Order {
    std::vector<Uuid> ids{};

    static Order read_json(core::json::Reader& r);
};

// One approved proposal: its place in the cleaned list and, when edited, the person's version.
struct Pick {
    std::uint64_t index = 0;
    std::optional<nubo::todos::Proposal> proposal{};

    static Pick read_json(core::json::Reader& r);
};

struct Decide {
    std::optional<std::uint64_t> index{};
    std::optional<nubo::todos::Proposal> proposal{};
    std::optional<std::vector<Pick>> picks{};

    static Decide read_json(core::json::Reader& r);
    // The picks given, or the single one of index (0 when absent) and proposal.
    std::vector<Pick> all_picks() const;
};

struct ListQuery {
    std::int64_t done_days = kDefaultDoneDays;  // clamped to 0..90

    static Result<ListQuery> from_query(const core::http::QueryParams& query);
};

}  // namespace nubo::routes::todos
