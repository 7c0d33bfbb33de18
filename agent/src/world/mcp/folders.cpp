#include "agent/src/world/mcp/folders.hpp"

namespace nubo::control {

std::vector<std::string> folder_lines(const nlohmann::json& capabilities) {
    std::vector<std::string> out;
    if (!capabilities.is_object()) return out;
    auto folders = capabilities.find("folders");
    if (folders == capabilities.end() || !folders->is_array()) return out;
    for (const auto& f : *folders) {
        if (!f.is_object()) continue;
        auto name = f.find("name"), id = f.find("id"), path = f.find("path");
        if (name == f.end() || !name->is_string() || id == f.end() || !id->is_string()) continue;
        auto line = name->get<std::string>() + " (" + id->get<std::string>().substr(0, 8) + ")";
        if (path != f.end() && path->is_string()) line += " at " + path->get<std::string>();
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace nubo::control
