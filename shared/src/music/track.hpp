#pragma once
// One music track an agent plays for its person: a video id with its title and author.
#include <nlohmann/json.hpp>

#include <string>

namespace nubo::music {

struct Track {
    std::string id;
    std::string title;
    std::string by;

    nlohmann::json to_json() const { return {{"id", id}, {"title", title}, {"by", by}}; }
};

}  // namespace nubo::music
