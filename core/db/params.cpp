#include "core/db/params.hpp"

#include "core/db/oid.hpp"

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace nubo::core::db {

namespace {

std::string timestamp_text(Timestamp t) {
    using namespace std::chrono;
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss<microseconds> tod{t - day};
    int y = static_cast<int>(ymd.year());
    // PostgreSQL has no year 0: 1 BC is the year before 1 AD.
    bool bc = y <= 0;
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:06d}+00{}", bc ? 1 - y : y,
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                       tod.subseconds().count(), bc ? " BC" : "");
}

void append_quoted(std::string& out, std::string_view element) {
    out += '"';
    for (char c : element) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

template <class T>
std::string integer_array(const std::vector<T>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(values[i]);
    }
    out += '}';
    return out;
}

}  // namespace

void Params::push(std::uint32_t type, std::string text, int format) {
    values_.push_back(std::move(text));
    nulls_.push_back(false);
    types_.push_back(type);
    formats_.push_back(format);
}

void Params::null_last() {
    values_.back().clear();
    nulls_.back() = true;
}

void Params::add(std::string_view value) {
    // libpq sends text parameters as C strings: a NUL would silently cut the value short.
    if (value.find('\0') != std::string_view::npos && !problem_) {
        problem_ = fmt::format("parameter ${} contains a NUL character, which text cannot hold", size() + 1);
    }
    push(oid::text, std::string(value));
}

void Params::add(const char* value) {
    if (value == nullptr) {
        push(oid::text, {});
        null_last();
        return;
    }
    add(std::string_view(value));
}

void Params::add(bool value) { push(oid::boolean, value ? "t" : "f"); }
void Params::add(std::int16_t value) { push(oid::int2, std::to_string(value)); }
void Params::add(std::int32_t value) { push(oid::int4, std::to_string(value)); }
void Params::add(std::int64_t value) { push(oid::int8, std::to_string(value)); }

void Params::add(double value) {
    if (std::isnan(value)) return push(oid::float8, "NaN");
    if (std::isinf(value)) return push(oid::float8, value > 0 ? "Infinity" : "-Infinity");
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    push(oid::float8, std::string(buf, r.ptr));
}

void Params::add(const boost::uuids::uuid& value) { push(oid::uuid, boost::uuids::to_string(value)); }

void Params::add(Timestamp value) { push(oid::timestamptz, timestamp_text(value)); }

void Params::add(std::chrono::system_clock::time_point value) {
    add(std::chrono::floor<std::chrono::microseconds>(value));
}

void Params::add_json(const nlohmann::json& value) {
    std::string text;
    try {
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        if (!problem_) problem_ = fmt::format("parameter ${} is JSON with text that is not valid UTF-8", size() + 1);
    }
    push(oid::jsonb, std::move(text));
}

void Params::add(const std::vector<std::uint8_t>& bytes) {
    // Sent in binary form: no escaping, no size overhead.
    push(oid::bytea, std::string(bytes.begin(), bytes.end()), 1);
}

void Params::add(const std::vector<std::string>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        if (values[i].find('\0') != std::string::npos && !problem_) {
            problem_ = fmt::format("parameter ${} contains a NUL character, which text cannot hold", size() + 1);
        }
        append_quoted(out, values[i]);
    }
    out += '}';
    push(oid::text_array, std::move(out));
}

void Params::add(const std::vector<boost::uuids::uuid>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += boost::uuids::to_string(values[i]);
    }
    out += '}';
    push(oid::uuid_array, std::move(out));
}

void Params::add(const std::vector<std::int16_t>& values) { push(oid::int2_array, integer_array(values)); }
void Params::add(const std::vector<std::int32_t>& values) { push(oid::int4_array, integer_array(values)); }
void Params::add(const std::vector<std::int64_t>& values) { push(oid::int8_array, integer_array(values)); }

}  // namespace nubo::core::db
