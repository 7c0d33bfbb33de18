#include "agent/src/git/workspace/signing.hpp"

#include "agent/src/cli/job_user.hpp"

#include "core/env.hpp"
#include "core/log/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace nubo::git::workspace {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "nubo_agent::git::workspace";

Error os_error(std::string context, const std::error_code& ec) {
    return Error::os(ec.message(), ec.value()).add_context(std::move(context));
}

}  // namespace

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

Result<bool> ensure_nubo_key_in(const fs::path& home, const std::optional<std::string>& path) {
    if (git_signing_for(home).configured(path)) return false;
    fs::path key = home / ".ssh" / "nubo_signing";
    fs::path pub = key;
    pub += ".pub";

    std::error_code ec;
    auto there = fs::symlink_status(key, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error("Could not check " + key.string(), ec));
    if (fs::exists(there)) {
        if (fs::is_regular_file(key, ec)) return false;
        return fail(key.string() + " exists but is not a key file (a dangling symlink or a folder), so Nubo left it "
                                   "alone and created no key");
    }
    auto pub_there = fs::symlink_status(pub, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error("Could not check " + pub.string(), ec));
    if (fs::exists(pub_there))
        return fail(pub.string() + " exists without its private key, so Nubo left it alone and created no key");

    auto folder = key.parent_path();
    fs::create_directories(folder, ec);
    if (ec) return fail(os_error("Could not create " + folder.string(), ec));
    // The folder holds a private key: ssh refuses keys in a folder others can write.
    fs::permissions(folder, fs::perms::owner_all, ec);
    if (ec) return fail(Error::os(ec.message(), ec.value()));

    core::process::Command keygen("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "nubo-signing", "-f", key.string()});
    keygen.err = core::process::Stdio::pipe;
    auto made = core::process::run(keygen);
    if (!made) return fail(std::move(made.error()).add_context("Could not run ssh-keygen to create the Nubo signing key"));
    if (!made->success())
        return fail("ssh-keygen could not create the Nubo signing key: " +
                    std::string(core::text::trim(core::repair_utf8(made->err))));
    return true;
}

void ensure_nubo_key() {
    if (cli::job_user()) return;
    auto home = core::env::get("HOME");
    if (!home) return;
    auto made = ensure_nubo_key_in(*home, core::env::get("PATH"));
    if (!made) {
        core::log::warn(kLogTarget, "could not create the Nubo signing key, quest commits stay unsigned",
                        {{"error", made.error().what()}});
    } else if (*made) {
        core::log::info(kLogTarget, "Created the Nubo signing key for quest commits",
                        {{"key", (fs::path(*home) / ".ssh" / "nubo_signing").string()}});
    }
}

}  // namespace nubo::git::workspace
