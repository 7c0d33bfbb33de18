#include "core/log/log.hpp"

#include "core/env.hpp"
#include "core/text.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace nubo::core::log {

namespace {

struct Logger {
    std::shared_mutex mutex;  // guards the filter and the layers
    Filter filter;
    std::vector<Layer> layers;
    bool installed = false;
};

Logger& logger() {
    static Logger l;
    return l;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

using text::trim;

// "a::b" is a prefix of "a::b::c" and of "a::b", but not of "a::bc".
bool target_matches(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

bool quote_needed(const std::string& s) {
    if (s.empty()) return true;
    return std::any_of(s.begin(), s.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '=';
    });
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::warn: return "WARN";
        case Level::error: return "ERROR";
        case Level::off: return "OFF";
    }
    return "?";
}

std::optional<Level> parse_level(std::string_view text) {
    auto t = lower(trim(text));
    if (t == "trace") return Level::trace;
    if (t == "debug") return Level::debug;
    if (t == "info") return Level::info;
    if (t == "warn" || t == "warning") return Level::warn;
    if (t == "error") return Level::error;
    if (t == "off") return Level::off;
    return std::nullopt;
}

std::string Value::to_string() const {
    return std::visit(
        [](const auto& x) -> std::string {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::string>) return x;
            else if constexpr (std::is_same_v<X, bool>) return x ? "true" : "false";
            else return fmt::format("{}", x);
        },
        v);
}

Filter Filter::parse(std::string_view directives) {
    Filter f;
    while (!directives.empty()) {
        auto comma = directives.find(',');
        auto part = directives.substr(0, comma);
        f.add(part);
        if (comma == std::string_view::npos) break;
        directives.remove_prefix(comma + 1);
    }
    return f;
}

void Filter::add(std::string_view directive) {
    directive = trim(directive);
    if (directive.empty()) return;
    Directive d;
    auto eq = directive.find('=');
    if (eq == std::string_view::npos) {
        // A bare level is the default; a bare word that is not a level names a target at trace.
        if (auto level = parse_level(directive)) {
            d.level = *level;
        } else {
            d.target = std::string(directive);
            d.level = Level::trace;
        }
    } else {
        auto level = parse_level(directive.substr(eq + 1));
        if (!level) return;  // a malformed directive is ignored, like an unknown word
        d.target = std::string(trim(directive.substr(0, eq)));
        d.level = *level;
    }
    auto same = std::find_if(directives_.begin(), directives_.end(),
                             [&](const Directive& x) { return x.target == d.target; });
    if (same != directives_.end()) *same = d;
    else directives_.push_back(d);
}

bool Filter::enabled(std::string_view target, Level level) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (!target_matches(d.target, target)) continue;
        if (!best || d.target.size() > best->target.size()) best = &d;
    }
    if (!best) return false;
    return best->level != Level::off && level >= best->level;
}

Filter filter_from_env(std::string_view always, std::string_view when_unset) {
    auto env = env::get_raw("SPDLOG_LEVEL");
    std::string_view directives = env ? std::string_view(*env) : std::string_view();
    Filter f = Filter::parse(trim(directives).empty() ? when_unset : directives);
    f.add(always);
    return f;
}

bool color_from_env() {
    auto v = env::get_raw("NO_COLOR");
    return !v || v->empty();
}

std::string format_line(const Record& r, bool color) {
    std::string out;
    out.reserve(128);
    auto micros = std::chrono::time_point_cast<std::chrono::microseconds>(r.time);
    fmt::format_to(std::back_inserter(out), "{:%Y-%m-%dT%H:%M:%S}Z ", micros);
    const char* paint = "";
    if (color) {
        switch (r.level) {
            case Level::trace: paint = "\x1b[35m"; break;
            case Level::debug: paint = "\x1b[34m"; break;
            case Level::info: paint = "\x1b[32m"; break;
            case Level::warn: paint = "\x1b[33m"; break;
            default: paint = "\x1b[31m"; break;
        }
    }
    fmt::format_to(std::back_inserter(out), "{}{:>5}{} ", paint, level_name(r.level), color ? "\x1b[0m" : "");
    if (color) out += "\x1b[2m";
    out += r.target;
    out += ':';
    if (color) out += "\x1b[0m";
    out += ' ';
    out += r.message;
    for (const auto& f : r.fields) {
        out += ' ';
        if (color) out += "\x1b[3m";
        out += f.name;
        if (color) out += "\x1b[0m";
        out += '=';
        auto text = f.value.to_string();
        if (std::holds_alternative<std::string>(f.value.v) && quote_needed(text)) {
            out += '"';
            for (char c : text) {
                if (c == '"' || c == '\\') out += '\\';
                if (c == '\n') { out += "\\n"; continue; }
                out += c;
            }
            out += '"';
        } else {
            out += text;
        }
    }
    return out;
}

void init(Options options, std::vector<Layer> extra_layers) {
    auto& l = logger();
    std::unique_lock lock(l.mutex);
    l.filter = std::move(options.filter);
    l.layers.clear();
    FILE* stream = options.to_stderr ? stderr : stdout;
    bool color = options.color;
    auto write_mutex = std::make_shared<std::mutex>();
    l.layers.push_back([stream, color, write_mutex](const Record& r) {
        auto line = format_line(r, color);
        line += '\n';
        std::lock_guard g(*write_mutex);
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fflush(stream);
    });
    for (auto& layer : extra_layers) l.layers.push_back(std::move(layer));
    l.installed = true;
}

bool enabled(std::string_view target, Level level) {
    auto& l = logger();
    std::shared_lock lock(l.mutex);
    return l.installed && l.filter.enabled(target, level);
}

void write(Level level, std::string_view target, std::string_view message, const Fields& fields) {
    auto& l = logger();
    std::shared_lock lock(l.mutex);
    if (!l.installed || !l.filter.enabled(target, level)) return;
    Record r{std::chrono::system_clock::now(), level, target, message, fields};
    for (const auto& layer : l.layers) layer(r);
}

}  // namespace nubo::core::log
