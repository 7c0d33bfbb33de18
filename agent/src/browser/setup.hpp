#pragma once
// Whether the agent browser can be offered on this device, and which engine drives it.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace nubo::browser {

// /opt/homebrew/bin, /usr/local/bin, /usr/bin and, with a home folder, its .local/bin,
// .npm-global/bin, .bun/bin and .volta/bin: the only places the device's helper programs are
// taken from, whatever PATH says.
std::vector<std::filesystem::path> trusted_dirs();
// The first trusted folder's file of that name.
std::optional<std::filesystem::path> trusted_program(std::string_view name);
// agent-browser in a trusted folder.
std::optional<std::filesystem::path> real_binary();

// Not switched off by WORLD_BROWSER, agent-browser installed, and the program can name itself.
bool available();

enum class Engine { chrome, lightpanda };
// Lightpanda when WORLD_BROWSER_ENGINE (trimmed, any case) says so and the program is on PATH.
Engine engine();

}  // namespace nubo::browser
