#pragma once
// What one stored canvas change did, as carried in the report's update event.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nubo::canvas {

struct Activity {
    std::string verb;                // "add", "edit", "move", "resize", "remove", "connect", ...
    std::vector<std::string> items;  // up to 8 item ids, or the two ends of one arrow

    nlohmann::json to_json() const { return {{"verb", verb}, {"items", items}}; }
};

}  // namespace nubo::canvas
