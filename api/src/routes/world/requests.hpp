#pragma once
// The request bodies of posting a message to an agent and of stopping a run. Read from a body by
// the routes, and from already parsed objects by the outside-client tools and the to-do decision
// route, with the same rules; the handlers give the values their meaning.
#include "core/json/reader.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::routes::world {

// A message's own choice of model, effort and fast mode; also given as [model, effort, fast].
struct TurnOptions {
    static constexpr bool kReadsArrays = true;

    std::optional<std::string> model{};
    std::optional<std::string> effort{};
    bool fast = false;

    static TurnOptions read_json(core::json::Reader& r);
    // As stored with the message: "model" and "effort" only when present, "fast" always.
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const TurnOptions&) const = default;
};

struct PostMessage {
    std::string body{};
    std::vector<Uuid> attachments{};  // upload ids
    std::optional<TurnOptions> options{};
    std::optional<Uuid> answers{};  // the earlier message this one answers
    bool spoken = false;
    std::optional<Uuid> task_id{};
    std::optional<Uuid> reply_to{};
    bool share_output = false;
    std::optional<Uuid> run_on{};
    std::optional<nlohmann::json> quote{};  // any value; null counts as none
    std::optional<Uuid> changes{};

    static PostMessage read_json(core::json::Reader& r);
};

struct StopRun {
    // "step" stops only the running step, "withdraw" withdraws the run; anything else or none
    // stops the whole run.
    std::optional<std::string> mode{};

    static StopRun read_json(core::json::Reader& r);
};

}  // namespace nubo::routes::world
