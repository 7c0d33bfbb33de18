#include "shared/src/setup_scan/scan_redaction.hpp"

#include "core/text.hpp"
#include "core/url.hpp"
#include "shared/src/api_tokens/api_token.hpp"
#include "shared/src/environment/names.hpp"
#include "shared/src/environment/secret_refs.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace nubo::setup_scan {

namespace {

// Beginnings by which issued tokens are known; with 8 more bytes after one, a word is a secret.
constexpr std::array<std::string_view, 29> kFixedPrefixes = {
    "sk-",  "sk_live", "sk_test", "rk_live", "pk_live",    "ghp_", "gho_",  "ghu_", "ghs_",   "ghr_",
    "github_pat_", "xoxb-", "xoxp-", "xoxa-", "xapp-",     "glpat-", "AKIA", "ASIA", "AIza",  "ya29.",
    "eyJ",  "-----BEGIN", "npm_", "pypi-", "hf_",          "fal_", "sk_",   "shpat_", "sq0"};
constexpr std::size_t kAfterPrefix = 8;
constexpr std::size_t kShortest = 8;
constexpr std::size_t kLongRun = 32;
constexpr std::string_view kWrapping = "\"'(),;<>[]`{}";
constexpr std::array<std::string_view, 11> kSensitiveWords = {
    "KEY", "TOKEN", "SECRET", "PASSWORD", "PASSWD", "AUTH", "CREDENTIAL", "PAT", "COOKIE", "SESSION", "PRIVATE"};
constexpr std::string_view kRemoved = "[removed]";
constexpr std::string_view kSecretRef = "${secret:";

constexpr std::size_t kMaxArgs = 40;
constexpr std::size_t kArgChars = 300;
constexpr std::size_t kFlagValueBytes = 15;
constexpr std::size_t kMaxMembers = 30;
constexpr std::size_t kMemberNameBytes = 80;
constexpr std::size_t kPlainEnvBytes = 16;
constexpr std::size_t kRefNameChars = 64;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool known_token(std::string_view word) {
    auto issued = [&](std::string_view prefix) {
        return word.starts_with(prefix) && word.size() >= prefix.size() + kAfterPrefix;
    };
    return std::ranges::any_of(kFixedPrefixes, issued) || issued(api_tokens::kTokenPrefix);
}

// An address that carries a user name and a password (or a port after a user name).
bool address_with_user(std::string_view word) {
    auto at = word.find("://");
    if (at == std::string_view::npos) return false;
    auto rest = word.substr(at + 3);
    rest = rest.substr(0, rest.find("://"));
    auto host = rest.substr(0, rest.find('/'));
    return host.find('@') != std::string_view::npos && host.find(':') != std::string_view::npos;
}

bool long_run(std::string_view word) {
    auto eq = word.rfind('=');
    auto tail = eq == std::string_view::npos ? word : word.substr(eq + 1);
    if (tail.size() < kLongRun) return false;
    bool digit = false, letter = false;
    for (char c : tail) {
        if (c >= '0' && c <= '9') digit = true;
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letter = true;
        else if (c != '+' && c != '-' && c != '_') return false;
    }
    return digit && letter;
}

bool well_formed_ref(std::string_view value) {
    if (value.size() < 10 || !value.starts_with(kSecretRef) || !value.ends_with('}')) return false;
    return environment::valid_name(value.substr(kSecretRef.size(), value.size() - kSecretRef.size() - 1));
}

std::string secret_ref(std::string_view name) { return std::string(kSecretRef) + std::string(name) + "}"; }

// The members of env, or of headers (else http_headers), made safe: names trimmed and bounded,
// plain values kept, everything else a secret reference.
std::optional<nlohmann::json> safe_values(const nlohmann::json& source, bool env, const std::string& prefix) {
    if (!source.is_object()) return std::nullopt;
    nlohmann::json out = nlohmann::json::object();
    std::size_t seen = 0;
    for (const auto& [raw_name, value] : source.items()) {
        if (seen++ >= kMaxMembers) break;
        std::string name(core::text::trim(raw_name));
        if (name.empty() || name.size() > kMemberNameBytes || name.find("${") != std::string::npos) continue;
        if (value.is_string()) {
            std::string text(core::text::trim(value.get_ref<const std::string&>()));
            bool plain_env = env && !text.empty() && text.size() <= kPlainEnvBytes && !looks_secret(text) &&
                             text.find("${") == std::string::npos && !sensitive_key(name);
            if (plain_env || well_formed_ref(text)) {
                out[name] = text;
                continue;
            }
        }
        out[name] = env && environment::valid_name(name) ? secret_ref(name) : secret_ref(ref_name(prefix + "_" + name));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

bool looks_secret(std::string_view word) {
    auto first = word.find_first_not_of(kWrapping);
    if (first == std::string_view::npos) return false;
    word = word.substr(first, word.find_last_not_of(kWrapping) - first + 1);
    if (word.size() < kShortest) return false;
    return known_token(word) || address_with_user(word) || long_run(word);
}

bool sensitive_key(std::string_view name) {
    std::string upper;
    for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    std::string_view rest = upper;
    while (!rest.empty()) {
        auto start = std::ranges::find_if(rest, ascii_alnum) - rest.begin();
        rest.remove_prefix(static_cast<std::size_t>(start));
        auto end = static_cast<std::size_t>(std::ranges::find_if_not(rest, ascii_alnum) - rest.begin());
        auto run = rest.substr(0, end);
        rest.remove_prefix(end);
        if (run.empty()) continue;
        for (auto word : kSensitiveWords) {
            if (run == word) return true;
            if (word != "PAT" && run.ends_with(word) && run.size() >= word.size() + 3) return true;
        }
    }
    return false;
}

std::string scrub(std::string_view text) {
    std::string out;
    std::size_t i = 0, word_start = std::string_view::npos;
    auto end_word = [&](std::size_t end) {
        if (word_start == std::string_view::npos) return;
        auto word = text.substr(word_start, end - word_start);
        out += looks_secret(word) ? kRemoved : word;
        word_start = std::string_view::npos;
    };
    while (i < text.size()) {
        auto at = i;
        auto c = core::text::next_code_point(text, i);
        if (core::text::is_white_space(c)) {
            end_word(at);
            out += text.substr(at, i - at);
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    end_word(text.size());
    return out;
}

std::string plain(std::string_view text, std::size_t limit) {
    std::string s(text);
    core::text::replace_all(s, " \u2014 ", " - ");
    core::text::replace_all(s, "\u2014", " - ");
    core::text::replace_all(s, " \u2013 ", " - ");
    s = scrub(core::text::trim(s));
    if (core::text::count_code_points(s) <= limit) return s;
    return std::string(core::text::trim_end(core::text::first_chars(s, limit))) + "...";
}

std::string one_line(std::string_view text, std::size_t limit) { return plain(core::text::one_line(text), limit); }

std::string ref_name(std::string_view name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        auto c = core::text::next_code_point(name, i);
        if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
        else if (!out.ends_with('_')) out += '_';
    }
    auto first = out.find_first_not_of('_');
    out = first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of('_') - first + 1);
    if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out = "MCP_" + out;
    bool reserved =
        out.size() >= 6 && (out.starts_with("WORLD_") || out.starts_with("NUBO_") || out.starts_with("MIREL_"));
    if (reserved || !environment::valid_name(out)) out = "MCP_" + out;
    return out.substr(0, kRefNameChars);
}

std::optional<nlohmann::json> redact_server(std::string_view name, const nlohmann::json& definition) {
    if (!definition.is_object() || definition.empty()) return std::nullopt;
    const std::string prefix = ref_name(name);
    nlohmann::json out = nlohmann::json::object();

    auto command = definition.find("command");
    if (command != definition.end() && command->is_string()) {
        std::string cmd(core::text::trim(command->get_ref<const std::string&>()));
        if (cmd.empty() || looks_secret(cmd) || cmd.find("${") != std::string::npos) return std::nullopt;
        out["command"] = cmd;
        nlohmann::json args = nlohmann::json::array();
        if (auto given = definition.find("args"); given != definition.end() && given->is_array()) {
            bool after_flag = false;
            std::size_t looked = 0;
            for (const auto& arg : *given) {
                if (!arg.is_string()) continue;
                if (looked++ >= kMaxArgs) break;
                const auto& text = arg.get_ref<const std::string&>();
                if (text.find(kSecretRef) != std::string::npos || looks_secret(text)) return std::nullopt;
                if (after_flag && text.size() > kFlagValueBytes) return std::nullopt;
                auto eq = text.find('=');
                if (text.starts_with('-') && eq != std::string::npos && sensitive_key(text.substr(0, eq)) &&
                    eq + 1 < text.size())
                    return std::nullopt;
                after_flag = text.starts_with('-') && eq == std::string::npos && sensitive_key(text);
                args.push_back(std::string(core::text::first_chars(text, kArgChars)));
            }
        }
        if (!args.empty()) out["args"] = std::move(args);
    } else {
        auto address = definition.find("url");
        if (address == definition.end()) address = definition.find("serverUrl");
        if (address == definition.end() || !address->is_string()) return std::nullopt;
        auto url = core::url::parse(core::text::trim(address->get_ref<const std::string&>()));
        if (!url || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
        url->username.clear();
        url->password.clear();
        url->query.reset();
        url->fragment.reset();
        auto href = url->href();
        std::string_view rest = href;
        while (true) {
            auto slash = rest.find('/');
            if (looks_secret(rest.substr(0, slash))) return std::nullopt;
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        out["url"] = href;
        if (auto type = definition.find("type"); type != definition.end() && type->is_string()) {
            const auto& t = type->get_ref<const std::string&>();
            if (t == "sse" || t == "http" || t == "streamable-http") out["type"] = t;
        }
    }

    if (auto env = definition.find("env"); env != definition.end())
        if (auto values = safe_values(*env, true, prefix)) out["env"] = std::move(*values);
    auto headers = definition.find("headers");
    if (headers == definition.end()) headers = definition.find("http_headers");
    if (headers != definition.end())
        if (auto values = safe_values(*headers, false, prefix)) out["headers"] = std::move(*values);

    if (!environment::validate_mcp_definition(out)) return std::nullopt;
    return out;
}

}  // namespace nubo::setup_scan
