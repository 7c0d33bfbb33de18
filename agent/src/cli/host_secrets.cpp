#include "agent/src/cli/host_secrets.hpp"

#include "core/env.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace nubo::cli {

namespace {

constexpr std::size_t kMinSecretBytes = 8;
constexpr std::array<std::string_view, 10> kSecretWords = {"KEY",    "DSN",    "PASS",     "TOKEN",      "APIKEY",
                                                            "SECRET", "PASSWD", "PASSWORD", "CREDENTIAL", "CREDENTIALS"};

bool secret_name(std::string_view name) {
    auto upper = std::string(name);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string_view rest = upper;
    for (;;) {
        auto cut = rest.find('_');
        auto piece = rest.substr(0, cut);
        if (std::find(kSecretWords.begin(), kSecretWords.end(), piece) != kSecretWords.end()) return true;
        if (cut == std::string_view::npos) return false;
        rest.remove_prefix(cut + 1);
    }
}

// "scheme://user:password@host/...": a user part before the first "/" after "://".
bool url_with_credentials(std::string_view value) {
    auto scheme_end = value.find("://");
    if (scheme_end == std::string_view::npos) return false;
    auto authority = value.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find('/'));
    return authority.find('@') != std::string_view::npos;
}

std::vector<std::string> g_host_secrets;  // filled once under g_fill, read-only afterwards
std::once_flag g_fill;

}  // namespace

std::vector<std::string> secret_values(const std::vector<std::string>& environment) {
    std::vector<std::string> out;
    for (std::string_view entry : environment) {
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        auto name = entry.substr(0, eq);
        auto value = entry.substr(eq + 1);
        if (value.size() < kMinSecretBytes) continue;
        if (secret_name(name) || url_with_credentials(value)) out.emplace_back(value);
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void host_secrets() {
    std::call_once(g_fill, [] { g_host_secrets = secret_values(core::env::snapshot()); });
}

const std::vector<std::string>& HOST_SECRETS() {
    host_secrets();
    return g_host_secrets;
}

}  // namespace nubo::cli
