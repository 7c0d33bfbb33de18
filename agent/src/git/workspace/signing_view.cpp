#include "agent/src/git/workspace/signing_view.hpp"

#include "agent/src/cli/job_user.hpp"
#include "agent/src/git/workspace/signing.hpp"

#include "core/env.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

namespace nubo::git::workspace {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kKeepFor{60};

// The configured setup's trouble, if any: a signer that is missing, or an SSH key file that is not there.
nlohmann::json configured_problem(const GitSigning& signing, const std::optional<fs::path>& home,
                                  const std::optional<std::string>& path) {
    auto signer = signing.signer();
    if (!on_path(signer, path)) return signer + " is not installed, so git cannot sign with the configured key";
    const auto& key = signing.signing_key;
    if (signing.format == "ssh" && !key.empty() && !key.starts_with("key::") && !key.starts_with("ssh-")) {
        fs::path file = key;
        if (home && key.starts_with("~/")) file = *home / key.substr(2);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return "the signing key " + key + " does not exist";
    }
    return nullptr;
}

// The second word of `ssh-keygen -lf`, or null.
nlohmann::json fingerprint(const fs::path& file) {
    auto finished = core::process::run({"ssh-keygen", {"-lf", file.string()}});
    if (!finished || !finished->success()) return nullptr;
    auto out = core::repair_utf8(finished->out);
    auto words = core::text::words(out);
    if (words.size() < 2) return nullptr;
    return std::string(words[1]);
}

}  // namespace

nlohmann::json read_signing_view() {
    auto home_var = core::env::get("HOME");
    std::optional<fs::path> home;
    if (home_var && !home_var->empty()) home = fs::path(*home_var);
    auto path = core::env::get("PATH");
    std::error_code ec;
    auto signing = git_signing_for(home ? *home : fs::temp_directory_path(ec));

    nlohmann::json view;
    auto choice = signing_choice(signing, home, path);
    if (std::holds_alternative<Configured>(choice)) {
        view["source"] = "configured";
        view["problem"] = configured_problem(signing, home, path);
    } else if (auto* device = std::get_if<DeviceKey>(&choice)) {
        fs::path pub = device->key;
        pub += ".pub";
        bool has_pub = fs::exists(pub, ec);
        view["source"] = "nubo";
        view["key"] = "~/.ssh/nubo_signing";
        view["public"] = has_pub;
        view["fingerprint"] = fingerprint(has_pub ? pub : device->key);
    } else {
        view["source"] = "unset";
        view["requires"] = signing.gpgsign;
    }
    view["job_uids"] = cli::job_user().has_value();
    return view;
}

nlohmann::json signing_view() {
    struct Cache {
        std::mutex mutex;  // guards the rest, held while a view is made so that one is made at a time
        std::optional<std::chrono::steady_clock::time_point> made;
        nlohmann::json view;
    };
    static Cache cache;
    std::lock_guard g(cache.mutex);
    auto now = std::chrono::steady_clock::now();
    if (cache.made && std::chrono::duration_cast<std::chrono::seconds>(now - *cache.made) < kKeepFor) return cache.view;
    cache.view = read_signing_view();
    cache.made = std::chrono::steady_clock::now();
    return cache.view;
}

}  // namespace nubo::git::workspace
