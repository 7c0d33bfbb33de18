#pragma once
// The query and request bodies of the quest room routes.
#include "core/error.hpp"
#include "core/json/reader.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nubo::core::http {
class QueryParams;
}

namespace nubo::routes::rooms {

struct QuestionQuery {
    std::optional<std::string> status{};

    static Result<QuestionQuery> from_query(const core::http::QueryParams& query);
    // Only "open" exactly lists the open and passed-up questions alone.
    bool open_only() const { return status == "open"; }
};

struct AnswerBody {
    std::string answer{};
    std::vector<std::string> refs{};

    static AnswerBody read_json(core::json::Reader& r);
};

struct PassUpBody {
    std::optional<std::string> why{};
    std::optional<std::string> suggestion{};

    static PassUpBody read_json(core::json::Reader& r);
};

struct RoomMessageBody {
    std::string body{};
    std::vector<std::string> to{};
    std::optional<bool> resolve_mentions{};

    static RoomMessageBody read_json(core::json::Reader& r);
    bool resolves() const { return resolve_mentions.value_or(true); }
};

struct MemberBody {
    std::optional<std::string> member_kind{};  // also read from "kind"
    std::optional<Uuid> member_id{};
    std::optional<Uuid> agent_id{};
    std::optional<Uuid> user_id{};
    std::optional<std::string> role{};

    static MemberBody read_json(core::json::Reader& r);
};

}  // namespace nubo::routes::rooms
