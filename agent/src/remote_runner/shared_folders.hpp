#pragma once
// The folders the person shares with their agents on this device, as the desktop application
// records them in folders.json in the runner root. The runner only reads that file.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::json {
class Reader;
}

namespace nubo::remote_runner {

struct SharedFolder {
    Uuid id{};
    std::string path;  // absolute, as the person chose it
    std::string name;

    static SharedFolder read_json(core::json::Reader& r);
    bool operator==(const SharedFolder&) const = default;
};

// The folders of root/folders.json in file order; none at all when the file is missing or any
// part of it does not read.
std::vector<SharedFolder> read_shared_folders(const std::filesystem::path& root);

// The folder a "direct" job works in: key "folders/<id>" names an entry of folders.json, whose
// folder must exist, be a folder other than "/", and neither hold nor lie in the runner root.
// Gives its canonical path.
Result<std::filesystem::path> shared_folder(const std::filesystem::path& root, std::string_view key);

// The path with the home folder shown as "~" when it lies in it (component by component:
// /home/ann/x gives ~/x, /home/anna/x stays as it is).
std::string home_relative(std::string_view path, const std::optional<std::string>& home);

}  // namespace nubo::remote_runner
