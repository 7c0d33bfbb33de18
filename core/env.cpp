#include "core/env.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

extern char** environ;

namespace nubo::core::env {

namespace {

using text::trim;

// The value of one line after "=": quoted values keep their blanks; double quotes know the usual
// escapes; an unquoted value ends at " #".
std::string parse_value(std::string_view v) {
    v = trim(v);
    if (v.size() >= 2 && v.front() == '\'' ) {
        auto close = v.find('\'', 1);
        if (close != std::string_view::npos) return std::string(v.substr(1, close - 1));
    }
    if (v.size() >= 2 && v.front() == '"') {
        std::string out;
        for (std::size_t i = 1; i < v.size(); ++i) {
            char c = v[i];
            if (c == '"') return out;
            if (c == '\\' && i + 1 < v.size()) {
                char e = v[++i];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    default: out += e; break;
                }
                continue;
            }
            out += c;
        }
        return std::string(v);  // no closing quote: take the text as written
    }
    auto hash = v.find(" #");
    if (hash != std::string_view::npos) v = trim(v.substr(0, hash));
    return std::string(v);
}

bool valid_name(std::string_view k) {
    if (k.empty()) return false;
    for (char c : k)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    return true;
}

// Guards the process environment: readers share it, a change takes it alone.
std::shared_mutex& environment_lock() {
    static std::shared_mutex m;
    return m;
}

}  // namespace

std::optional<std::string> get_raw(const char* name) {
    std::shared_lock lock(environment_lock());
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> get(const char* name) {
    auto s = get_raw(name);
    if (!s || !valid_utf8(*s)) return std::nullopt;
    return s;
}

Result<std::string> var(const char* name) {
    auto raw = get_raw(name);
    if (raw && valid_utf8(*raw)) return std::move(*raw);
    Error reason(raw ? "environment variable was not valid unicode" : "environment variable not found");
    return fail(std::move(reason).add_context(std::string(name) + " is required"));
}

Result<std::string> required(const char* name) {
    auto value = NUBO_TRY(var(name));
    if (text::is_blank(value)) return fail(std::string(name) + " is required");
    return value;
}

bool is_set(const char* name) {
    std::shared_lock lock(environment_lock());
    return std::getenv(name) != nullptr;
}

void unset(const char* name) {
    std::unique_lock lock(environment_lock());
    ::unsetenv(name);
}

std::vector<std::string> snapshot() {
    std::shared_lock lock(environment_lock());
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

std::optional<std::string> nonempty(const char* name) {
    auto value = get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> trimmed(const char* name) {
    auto value = get(name);
    if (!value) return std::nullopt;
    auto inner = text::trim(*value);
    if (inner.empty()) return std::nullopt;
    return std::string(inner);
}

int apply_dotenv(std::string_view text) {
    std::unique_lock lock(environment_lock());
    int set = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        auto line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trim(line.substr(7));
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = std::string(trim(line.substr(0, eq)));
        if (!valid_name(key)) continue;
        if (std::getenv(key.c_str())) continue;  // the environment wins over the file
        auto value = parse_value(line.substr(eq + 1));
        ::setenv(key.c_str(), value.c_str(), 0);
        ++set;
    }
    return set;
}

std::optional<std::string> load_dotenv() {
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    for (;;) {
        auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) {
            std::ifstream in(candidate, std::ios::binary);
            if (!in) return std::nullopt;
            std::stringstream ss;
            ss << in.rdbuf();
            apply_dotenv(ss.str());
            return candidate.string();
        }
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

std::vector<std::string> path_list(std::string_view list) {
    std::vector<std::string> dirs;
    for (;;) {
        auto colon = list.find(':');
        dirs.emplace_back(list.substr(0, colon));
        if (colon == std::string_view::npos) return dirs;
        list.remove_prefix(colon + 1);
    }
}

unsigned long long number_or(const char* name, unsigned long long fallback) {
    auto v = get(name);
    if (!v) return fallback;
    auto t = trim(*v);
    unsigned long long n = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc{} || p != t.data() + t.size() || n == 0) return fallback;
    return n;
}

namespace {

template <class N>
std::optional<N> parse_number(std::string_view text) {
    // from_chars takes a minus sign for signed types only, and never a plus sign.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    N n{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

}  // namespace

std::optional<std::int64_t> parse_int(std::string_view text) { return parse_number<std::int64_t>(text); }
std::optional<std::uint64_t> parse_uint(std::string_view text) { return parse_number<std::uint64_t>(text); }

std::optional<std::int64_t> signed_var(const char* name) {
    auto v = get(name);
    if (!v) return std::nullopt;
    std::string_view t = *v;
    // parse_int takes "-" itself; a "+" is taken here once, so "+-5" and "++5" stay refused.
    if (t.starts_with('+')) {
        t.remove_prefix(1);
        if (t.starts_with('-')) return std::nullopt;
    }
    return parse_int(t);
}

std::int64_t clamped_int(const char* name, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
    auto v = get(name);
    auto n = v ? parse_int(*v) : std::nullopt;
    return n ? std::clamp(*n, lo, hi) : fallback;
}

std::uint64_t clamped_uint(const char* name, std::uint64_t fallback, std::uint64_t lo, std::uint64_t hi) {
    auto v = get(name);
    auto n = v ? parse_uint(*v) : std::nullopt;
    return n ? std::clamp(*n, lo, hi) : fallback;
}

}  // namespace nubo::core::env
