#include "agent/src/git/workspace/signing.hpp"

#include "core/env.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace nubo::git::workspace {

namespace fs = std::filesystem;

std::map<std::string, std::string> config_values(std::string_view listing) {
    std::map<std::string, std::string> values;
    while (!listing.empty()) {
        auto nul = listing.find('\0');
        std::string_view entry = listing.substr(0, nul);
        listing.remove_prefix(nul == std::string_view::npos ? listing.size() : nul + 1);
        if (entry.empty()) continue;
        auto newline = entry.find('\n');
        std::string key = core::text::lower_ascii(entry.substr(0, newline));
        values[std::move(key)] = newline == std::string_view::npos ? "true" : std::string(entry.substr(newline + 1));
    }
    return values;
}

bool on_path(std::string_view program, const std::optional<std::string>& path) {
    std::error_code ec;
    if (program.find('/') != std::string_view::npos) return fs::is_regular_file(fs::path(program), ec);
    if (!path) return false;
    for (const auto& dir : core::env::path_list(*path))
        if (fs::is_regular_file(fs::path(dir) / program, ec)) return true;
    return false;
}

GitSigning GitSigning::from_config_list(std::string_view listing) {
    auto values = config_values(listing);
    auto setting = [&](const std::string& key) -> std::string {
        auto at = values.find(key);
        return at == values.end() ? std::string() : std::string(core::text::trim(at->second));
    };
    GitSigning s;
    s.signing_key = setting("user.signingkey");
    if (auto format = core::text::lower_ascii(setting("gpg.format")); !format.empty()) s.format = std::move(format);
    s.program = setting("gpg." + s.format + ".program");
    if (s.program.empty() && s.format == "openpgp") s.program = setting("gpg.program");
    auto sign = core::text::lower_ascii(setting("commit.gpgsign"));
    s.gpgsign = sign == "1" || sign == "on" || sign == "yes" || sign == "true";
    return s;
}

std::string GitSigning::signer() const {
    if (!program.empty()) return program;
    if (format == "x509") return "gpgsm";
    if (format == "ssh") return "ssh-keygen";
    return "gpg";
}

bool GitSigning::configured(const std::optional<std::string>& path) const {
    if (!signing_key.empty()) return true;
    if (!gpgsign || format == "ssh") return false;
    return on_path(signer(), path);
}

GitSigning git_signing_for(const fs::path& folder) { return git_signing_for(nullptr, folder); }

GitSigning git_signing_for(const core::process::Command* like, const fs::path& folder) {
    core::process::Command git("git", {"config", "--list", "-z"});
    git.folder = folder.string();
    if (like) {
        git.env_clear();
        for (const auto& [name, value] : like->envs())
            if (value) git.env(name, *value);
    }
    auto finished = core::process::run(git);
    if (!finished || !finished->success()) return GitSigning{};
    return GitSigning::from_config_list(core::repair_utf8(finished->out));
}

SigningChoice signing_choice(const GitSigning& signing, const std::optional<fs::path>& home,
                             const std::optional<std::string>& path) {
    if (signing.configured(path)) return Configured{};
    if (home) {
        fs::path key = *home / ".ssh/nubo_signing";
        std::error_code ec;
        if (fs::is_regular_file(key, ec)) return DeviceKey{key};
    }
    return Unsigned{};
}

std::vector<std::pair<std::string, std::string>> nubo_key_config(const fs::path& key) {
    return {{"gpg.format", "ssh"}, {"user.signingkey", key.string()}, {"commit.gpgsign", "true"}};
}

void append_git_config(core::process::Command& command, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::uint64_t start = 0;
    if (auto count = command.get_env("GIT_CONFIG_COUNT"); count && core::valid_utf8(*count) && !count->starts_with('-'))
        start = core::env::parse_uint(*count).value_or(0);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        command.env("GIT_CONFIG_KEY_" + std::to_string(start + i), pairs[i].first);
        command.env("GIT_CONFIG_VALUE_" + std::to_string(start + i), pairs[i].second);
    }
    command.env("GIT_CONFIG_COUNT", std::to_string(start + pairs.size()));
}

SigningChoice sign_with_nubo_key(core::process::Command& command, const fs::path& folder) {
    std::optional<fs::path> home;
    if (auto h = command.get_env("HOME")) home = *h;
    auto path = command.get_env("PATH");
    if (!path) path = core::env::get("PATH");
    auto choice = signing_choice(git_signing_for(&command, folder), home, path);
    if (auto* device = std::get_if<DeviceKey>(&choice)) append_git_config(command, nubo_key_config(device->key));
    return choice;
}

}  // namespace nubo::git::workspace
