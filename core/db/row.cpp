#include "core/db/row.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>

namespace nubo::core::db {

namespace {

template <class T>
Result<void> decode_integer(std::string_view text, T& out, const char* what) {
    T v{};
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range) return fail(fmt::format("out of range for {}", what));
    if (ec != std::errc() || ptr != text.data() + text.size()) return fail(fmt::format("not {}", what));
    out = v;
    return {};
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `count` decimal digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += count;
    out = v;
    return true;
}

// PostgreSQL's ISO output: "2024-03-01 12:34:56.123456+00", the offset also as +05:30 or
// +05:30:15, none for timestamp without time zone (read as UTC), " BC" for early years.
Result<void> parse_timestamp(std::string_view s, Timestamp& out) {
    using namespace std::chrono;
    auto bad = [] { return fail("not a timestamp in ISO form"); };
    if (s == "infinity" || s == "-infinity") return fail("an infinite timestamp");
    bool bc = false;
    if (s.ends_with(" BC")) {
        bc = true;
        s.remove_suffix(3);
    }
    std::size_t pos = 0;
    std::size_t year_digits = 0;
    while (year_digits < s.size() && s[year_digits] >= '0' && s[year_digits] <= '9') ++year_digits;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (year_digits < 4 || year_digits > 6 || !digits(s, pos, year_digits, year)) return bad();
    if (bc) year = 1 - year;
    if (pos >= s.size() || s[pos++] != '-' || !digits(s, pos, 2, month)) return bad();
    if (pos >= s.size() || s[pos++] != '-' || !digits(s, pos, 2, day)) return bad();
    if (pos >= s.size() || (s[pos] != ' ' && s[pos] != 'T')) return bad();
    ++pos;
    if (!digits(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':') return bad();
    if (!digits(s, pos, 2, minute) || pos >= s.size() || s[pos++] != ':') return bad();
    if (!digits(s, pos, 2, second)) return bad();
    std::int64_t micros = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (n < 6) micros = micros * 10 + (s[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0) return bad();
        for (int i = n; i < 6; ++i) micros *= 10;
    }
    int offset = 0;  // seconds east of UTC
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos++] == '-' ? -1 : 1;
        int oh = 0, om = 0, os = 0;
        if (!digits(s, pos, 2, oh)) return bad();
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!digits(s, pos, 2, om)) return bad();
            if (pos < s.size() && s[pos] == ':') {
                ++pos;
                if (!digits(s, pos, 2, os)) return bad();
            }
        }
        offset = sign * (oh * 3600 + om * 60 + os);
    }
    if (pos != s.size()) return bad();
    year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return bad();
    out = Timestamp(sys_days(ymd)) + hours(hour) + minutes(minute) + seconds(second) + microseconds(micros) -
          seconds(offset);
    return {};
}

// One-dimensional array output: {a,"b c",NULL}, possibly after bounds ("[0:1]={...}").
Result<void> parse_array(std::string_view s, std::vector<std::string>& out) {
    auto bad = [] { return fail("not an array"); };
    if (!s.empty() && s.front() == '[') {
        auto eq = s.find('=');
        if (eq == std::string_view::npos) return bad();
        s.remove_prefix(eq + 1);
    }
    if (s.size() < 2 || s.front() != '{' || s.back() != '}') return bad();
    s = s.substr(1, s.size() - 2);
    out.clear();
    if (s.empty()) return {};
    std::size_t pos = 0;
    for (;;) {
        if (pos >= s.size()) return bad();
        std::string element;
        if (s[pos] == '{') return fail("a multi-dimensional array");
        if (s[pos] == '"') {
            ++pos;
            for (;;) {
                if (pos >= s.size()) return bad();
                char c = s[pos++];
                if (c == '"') break;
                if (c == '\\') {
                    if (pos >= s.size()) return bad();
                    c = s[pos++];
                }
                element += c;
            }
        } else {
            auto end = s.find(',', pos);
            if (end == std::string_view::npos) end = s.size();
            element = std::string(s.substr(pos, end - pos));
            pos = end;
            // Unquoted NULL, in any case, is a missing element; the text "NULL" comes quoted.
            if (element.size() == 4 && (element[0] | 0x20) == 'n' && (element[1] | 0x20) == 'u' &&
                (element[2] | 0x20) == 'l' && (element[3] | 0x20) == 'l') {
                return fail("an array with a NULL element");
            }
        }
        out.push_back(std::move(element));
        if (pos == s.size()) return {};
        if (s[pos] != ',') return bad();
        ++pos;
    }
}

template <class T>
Result<void> decode_array(std::string_view text, std::vector<T>& out) {
    std::vector<std::string> elements;
    if (auto r = parse_array(text, elements); !r) return r;
    std::vector<T> values;
    values.reserve(elements.size());
    for (const auto& e : elements) {
        T v{};
        if (auto r = detail::decode(e, v); !r) return fail(fmt::format("an array whose element is {}", r.error().message()));
        values.push_back(v);
    }
    out = std::move(values);
    return {};
}

}  // namespace

namespace detail {

Result<void> decode(std::string_view text, std::string& out) {
    out.assign(text);
    return {};
}

Result<void> decode(std::string_view text, bool& out) {
    if (text == "t" || text == "true") {
        out = true;
        return {};
    }
    if (text == "f" || text == "false") {
        out = false;
        return {};
    }
    return fail("not a boolean");
}

Result<void> decode(std::string_view text, std::int16_t& out) {
    return decode_integer(text, out, "a 16-bit integer");
}
Result<void> decode(std::string_view text, std::int32_t& out) {
    return decode_integer(text, out, "a 32-bit integer");
}
Result<void> decode(std::string_view text, std::int64_t& out) {
    return decode_integer(text, out, "a 64-bit integer");
}

Result<void> decode(std::string_view text, double& out) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) return fail("not a floating-point number");
    out = v;
    return {};
}

Result<void> decode(std::string_view text, boost::uuids::uuid& out) {
    if (text.size() != 36) return fail("not a UUID");
    boost::uuids::uuid u{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return fail("not a UUID");
            ++i;
            continue;
        }
        int hi = hex_value(text[i]);
        int lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return fail("not a UUID");
        u.data[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    out = u;
    return {};
}

Result<void> decode(std::string_view text, Timestamp& out) { return parse_timestamp(text, out); }

Result<void> decode(std::string_view text, std::chrono::system_clock::time_point& out) {
    Timestamp t;
    if (auto r = parse_timestamp(text, t); !r) return r;
    out = std::chrono::time_point_cast<std::chrono::system_clock::duration>(t);
    return {};
}

Result<void> decode(std::string_view text, nlohmann::json& out) {
    try {
        out = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return fail("not valid JSON");
    }
    return {};
}

Result<void> decode(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.starts_with("\\x")) {
        text.remove_prefix(2);
        if (text.size() % 2) return fail("not bytea in hex form");
        std::vector<std::uint8_t> bytes(text.size() / 2);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            int hi = hex_value(text[2 * i]);
            int lo = hex_value(text[2 * i + 1]);
            if (hi < 0 || lo < 0) return fail("not bytea in hex form");
            bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        out = std::move(bytes);
        return {};
    }
    // The older escape form, when the server is set to write it.
    std::string copy(text);
    std::size_t len = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(copy.c_str()), &len);
    if (raw == nullptr) return fail("not bytea");
    out.assign(raw, raw + len);
    PQfreemem(raw);
    return {};
}

Result<void> decode(std::string_view text, std::vector<std::string>& out) { return parse_array(text, out); }
Result<void> decode(std::string_view text, std::vector<boost::uuids::uuid>& out) { return decode_array(text, out); }
Result<void> decode(std::string_view text, std::vector<std::int16_t>& out) { return decode_array(text, out); }
Result<void> decode(std::string_view text, std::vector<std::int32_t>& out) { return decode_array(text, out); }
Result<void> decode(std::string_view text, std::vector<std::int64_t>& out) { return decode_array(text, out); }

}  // namespace detail

int Row::columns() const { return PQnfields(result_.get()); }

std::string_view Row::column_name(int index) const { return PQfname(result_.get(), index); }

int Row::index_of(std::string_view column) const {
    // Exact names: PQfnumber would fold case and treat quotes specially.
    int n = PQnfields(result_.get());
    for (int i = 0; i < n; ++i) {
        if (column == PQfname(result_.get(), i)) return i;
    }
    return -1;
}

std::optional<std::string_view> Row::value_at(int col) const {
    auto* r = result_.get();
    if (PQgetisnull(r, row_, col)) return std::nullopt;
    return std::string_view(PQgetvalue(r, row_, col), static_cast<std::size_t>(PQgetlength(r, row_, col)));
}

bool Row::is_null(std::string_view column) const {
    int i = index_of(column);
    if (i < 0) throw DecodeError(missing(column));
    return PQgetisnull(result_.get(), row_, i) != 0;
}

Error Row::missing(std::string_view column) const {
    return Error(fmt::format("no column \"{}\" in the result", column));
}

Error Row::missing_index(int index) const {
    return Error(fmt::format("no column {} in the result, which has {}", index, columns()));
}

Error Row::null_column(int col) const {
    return Error(fmt::format("column \"{}\" is NULL", column_name(col)));
}

Error Row::in_column(int col, const Error& reason) const {
    return Error(fmt::format("column \"{}\" is {}", column_name(col), reason.message()));
}

Rows::Rows(std::shared_ptr<const pg_result> result) : result_(std::move(result)) {}

std::size_t Rows::size() const { return result_ ? static_cast<std::size_t>(PQntuples(result_.get())) : 0; }

std::uint64_t Rows::affected() const {
    if (!result_) return 0;
    const char* n = PQcmdTuples(const_cast<pg_result*>(result_.get()));
    std::uint64_t v = 0;
    std::from_chars(n, n + std::char_traits<char>::length(n), v);
    return v;
}

}  // namespace nubo::core::db
