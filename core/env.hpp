#pragma once
// Process environment: reading settings, the .env file, and removing secrets once read. Every
// read and change goes through these functions, which hold one lock, so that a removal on one
// thread (the secrets key, taken out once read) never races a read on another.
#include "core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::env {

// The variable's value; a value that is not valid UTF-8 counts as missing.
std::optional<std::string> get(const char* name);
// A setting that must be there: its value (untrimmed), or "<name> is required" over the reason
// (not set, not valid Unicode). required() also refuses a value that is blank.
Result<std::string> var(const char* name);
Result<std::string> required(const char* name);
// The value's bytes as they are, valid UTF-8 or not.
std::optional<std::string> get_raw(const char* name);
// True when the variable is set at all, whatever its bytes.
bool is_set(const char* name);
// The variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string> nonempty(const char* name);
// The variable's value trimmed of white space, when that leaves something.
std::optional<std::string> trimmed(const char* name);
void unset(const char* name);
// Every variable as NAME=VALUE, in the order the process holds them.
std::vector<std::string> snapshot();

// Loads KEY=VALUE lines from the .env file of the working directory or of the nearest parent
// directory that has one. Variables already set keep their values. A missing or unreadable file
// is ignored. Returns the path that was loaded, if any.
std::optional<std::string> load_dotenv();
// Loads one .env text (exposed for tests); returns the number of variables set.
int apply_dotenv(std::string_view text);

// The folders of a search path list such as PATH, split at ":" in order; an empty entry (the
// current folder) is kept as it is.
std::vector<std::string> path_list(std::string_view list);

// A numeric setting: missing, empty, zero or not a number takes the default.
unsigned long long number_or(const char* name, unsigned long long fallback);

// Decimal integers written exactly: an optional sign ("-" only for the signed form), then digits,
// nothing else (no blanks), within the type's range; none otherwise.
std::optional<std::int64_t> parse_int(std::string_view text);
std::optional<std::uint64_t> parse_uint(std::string_view text);
// The variable as a whole decimal integer with an optional "+" or "-" sign; none when it is
// missing, not valid text or anything else (blanks included).
std::optional<std::int64_t> signed_var(const char* name);

// A bounded setting: missing, not valid text or not such a number gives the default; any other
// value, zero included, is clamped into [lo, hi].
std::int64_t clamped_int(const char* name, std::int64_t fallback, std::int64_t lo, std::int64_t hi);
std::uint64_t clamped_uint(const char* name, std::uint64_t fallback, std::uint64_t lo, std::uint64_t hi);

}  // namespace nubo::core::env
