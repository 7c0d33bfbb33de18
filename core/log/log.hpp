#pragma once
// Structured logging: every record has a level, a target (the module path that wrote it, such as
// "nubo_api::config"), a message and named fields. Records pass the filter and then go to every
// installed layer: the terminal layer and, when configured, the log shipper.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nubo::core::log {

enum class Level : int { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

std::string_view level_name(Level level);  // "TRACE" .. "ERROR"
std::optional<Level> parse_level(std::string_view text);  // case-insensitive; "off" too

struct Value {
    std::variant<std::string, std::int64_t, std::uint64_t, double, bool> v;
    Value(std::string s) : v(std::move(s)) {}
    Value(std::string_view s) : v(std::string(s)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(int i) : v(std::int64_t{i}) {}
    Value(long i) : v(std::int64_t{i}) {}
    Value(long long i) : v(std::int64_t{i}) {}
    Value(unsigned i) : v(std::uint64_t{i}) {}
    Value(unsigned long i) : v(std::uint64_t{i}) {}
    Value(unsigned long long i) : v(std::uint64_t{i}) {}
    Value(double d) : v(d) {}
    Value(bool b) : v(b) {}
    std::string to_string() const;
};

struct Field {
    std::string name;
    Value value;
};
using Fields = std::vector<Field>;

struct Record {
    std::chrono::system_clock::time_point time;
    Level level;
    std::string_view target;
    std::string_view message;
    const Fields& fields;
};

// Directives "target=level" or a bare "level", separated by commas. A record passes when the
// most specific directive whose target is a module-path prefix of the record's target allows
// its level; with no matching directive the bare level applies, and without one it is dropped.
class Filter {
public:
    static Filter parse(std::string_view directives);
    // Adds a directive; it replaces an earlier one for exactly the same target.
    void add(std::string_view directive);
    bool enabled(std::string_view target, Level level) const;

private:
    struct Directive {
        std::string target;  // empty: the default level
        Level level;
    };
    std::vector<Directive> directives_;
};

using Layer = std::function<void(const Record&)>;

struct Options {
    Filter filter;
    bool color = true;
    bool to_stderr = false;  // nubo-api writes to standard output
};

// Installs the process-wide logger: the terminal layer plus any extra layers.
void init(Options options, std::vector<Layer> extra_layers = {});
// Builds the filter from the environment's log-filter variable (SPDLOG_LEVEL), or from
// `when_unset` when that holds nothing, plus `always`.
Filter filter_from_env(std::string_view always, std::string_view when_unset = {});
// True when NO_COLOR is unset or empty.
bool color_from_env();

bool enabled(std::string_view target, Level level);
void write(Level level, std::string_view target, std::string_view message, const Fields& fields = {});

inline void trace(std::string_view t, std::string_view m, const Fields& f = {}) { write(Level::trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, const Fields& f = {}) { write(Level::debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, const Fields& f = {}) { write(Level::info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, const Fields& f = {}) { write(Level::warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, const Fields& f = {}) { write(Level::error, t, m, f); }

// Formats one record as the terminal layer prints it (without the trailing newline).
std::string format_line(const Record& record, bool color);

}  // namespace nubo::core::log
