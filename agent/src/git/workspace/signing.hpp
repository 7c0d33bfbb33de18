#pragma once
// How git signs commits on this device: its own signing setup, the device's SSH key, or nothing.
#include "core/error.hpp"
#include "core/process.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nubo::git::workspace {

// A listing of `git config -z`: key, newline, value, NUL. Keys lower-cased; the last entry of a
// key wins; an entry without a newline is a key set to "true".
std::map<std::string, std::string> config_values(std::string_view listing);

// Whether a program can be found: a name with "/" is that path; any other name is looked for in
// PATH's folders (not found without PATH). Regular files only, links followed.
bool on_path(std::string_view program, const std::optional<std::string>& path);

// The signing settings git would use.
struct GitSigning {
    std::string signing_key;         // user.signingkey, trimmed
    std::string format = "openpgp";  // gpg.format, trimmed and lower-cased
    std::string program;             // gpg.<format>.program, or gpg.program for openpgp
    bool gpgsign = false;            // commit.gpgsign is 1, on, yes or true

    // Never fails: what it cannot read gives the defaults.
    static GitSigning from_config_list(std::string_view listing);
    // The program git signs with.
    std::string signer() const;
    // Git can sign with its own setup: a key is set, or commits are signed in a format other than
    // ssh with the signer installed.
    bool configured(const std::optional<std::string>& path) const;
};

// The settings that apply in `folder` (git config --list -z there, the process's environment).
GitSigning git_signing_for(const std::filesystem::path& folder);
// The same with only the variables that `like` sets itself as git's environment.
GitSigning git_signing_for(const core::process::Command* like, const std::filesystem::path& folder);

struct Configured {};
struct DeviceKey {
    std::filesystem::path key;
};
struct Unsigned {};
using SigningChoice = std::variant<Configured, DeviceKey, Unsigned>;

// Git's own setup when it has one; else the device key <home>/.ssh/nubo_signing when it is a
// regular file; else nothing.
SigningChoice signing_choice(const GitSigning& signing, const std::optional<std::filesystem::path>& home,
                             const std::optional<std::string>& path);

// gpg.format = ssh, user.signingkey = the key, commit.gpgsign = true.
std::vector<std::pair<std::string, std::string>> nubo_key_config(const std::filesystem::path& key);
// Adds the pairs as command-scoped git configuration after those the command already carries
// (its own GIT_CONFIG_COUNT, when that is a number).
void append_git_config(core::process::Command& command, const std::vector<std::pair<std::string, std::string>>& pairs);
// Decides signing for the folder from the command's own HOME and PATH and, when the device key is
// the choice, adds its settings to the command. Gives the choice it acted on.
SigningChoice sign_with_nubo_key(core::process::Command& command, const std::filesystem::path& folder);

// Creates the device key <home>/.ssh/nubo_signing (ed25519, no passphrase) when git has no signing
// setup of its own and neither key file is there. True when it created the key; anything already
// at either path is left alone.
Result<bool> ensure_nubo_key_in(const std::filesystem::path& home, const std::optional<std::string>& path);
// Once at runner start, for HOME and PATH; not with a job user, whose commits sign elsewhere. Only
// logs: the runner starts whatever happens here.
void ensure_nubo_key();

}  // namespace nubo::git::workspace
