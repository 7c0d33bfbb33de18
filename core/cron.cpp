#include "core/cron.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <span>
#include <string>
#include <vector>

namespace nubo::core::cron {

namespace {

struct FieldSpec {
    std::string_view name;
    int min;
    int max;
    std::span<const std::string_view> names;  // names[i] stands for min + i
    bool question_mark;
};

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

Result<int> value_of(std::string_view text, const FieldSpec& f) {
    if (text.empty()) return fail(fmt::format("empty value in the {} field", f.name));
    if (text.size() == 3 && !f.names.empty()) {
        std::string lowered;
        for (char c : text) lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        for (std::size_t i = 0; i < f.names.size(); ++i)
            if (f.names[i] == lowered) return f.min + static_cast<int>(i);
    }
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size())
        return fail(fmt::format("\"{}\" is not a valid value in the {} field", text, f.name));
    if (v < f.min || v > f.max)
        return fail(fmt::format("{} is out of range {}-{} in the {} field", v, f.min, f.max, f.name));
    return v;
}

// Sets the field's bits (index = value) and tells whether it was unrestricted.
template <std::size_t N>
Result<bool> parse_field(std::string_view text, const FieldSpec& f, std::bitset<N>& bits, int offset = 0) {
    bool any = text == "*" || (f.question_mark && text == "?");
    for (auto item : split(text, ',')) {
        auto slash = item.find('/');
        auto range = item.substr(0, slash);
        int step = 1;
        if (slash != std::string_view::npos) {
            auto st = item.substr(slash + 1);
            auto [end, ec] = std::from_chars(st.data(), st.data() + st.size(), step);
            if (st.empty() || ec != std::errc{} || end != st.data() + st.size() || step < 1)
                return fail(fmt::format("\"{}\" is not a valid step in the {} field", st, f.name));
        }
        int lo = f.min;
        int hi = f.max;
        if (range == "*" || (f.question_mark && range == "?")) {
        } else if (auto dash = range.find('-'); dash != std::string_view::npos) {
            lo = NUBO_TRY(value_of(range.substr(0, dash), f));
            hi = NUBO_TRY(value_of(range.substr(dash + 1), f));
            if (lo > hi) return fail(fmt::format("the range {} runs backwards in the {} field", range, f.name));
        } else {
            lo = NUBO_TRY(value_of(range, f));
            if (slash == std::string_view::npos) hi = lo;
        }
        for (int v = lo; v <= hi; v += step) bits.set(static_cast<std::size_t>(v - offset));
    }
    return any;
}

}  // namespace

Result<Schedule> Schedule::parse(std::string_view expression) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < expression.size()) {
        while (i < expression.size() && (expression[i] == ' ' || expression[i] == '\t')) ++i;
        auto start = i;
        while (i < expression.size() && expression[i] != ' ' && expression[i] != '\t') ++i;
        if (i > start) fields.push_back(expression.substr(start, i - start));
    }
    if (fields.size() != 6 && fields.size() != 7)
        return fail(fmt::format("a cron expression needs 6 or 7 fields (seconds first), found {}", fields.size()));
    Schedule s;
    NUBO_TRY(parse_field(fields[0], {"seconds", 0, 59, {}, false}, s.seconds_));
    NUBO_TRY(parse_field(fields[1], {"minutes", 0, 59, {}, false}, s.minutes_));
    NUBO_TRY(parse_field(fields[2], {"hours", 0, 23, {}, false}, s.hours_));
    s.any_day_ = NUBO_TRY(parse_field(fields[3], {"day of month", 1, 31, {}, true}, s.days_));
    NUBO_TRY(parse_field(fields[4], {"month", 1, 12, kMonthNames, false}, s.months_));
    std::bitset<8> weekdays;
    s.any_weekday_ = NUBO_TRY(parse_field(fields[5], {"day of week", 0, 7, kDayNames, true}, weekdays));
    if (weekdays.test(7)) weekdays.set(0);
    weekdays.reset(7);
    s.weekdays_ = weekdays;
    if (fields.size() == 7) {
        NUBO_TRY(parse_field(fields[6], {"year", kFirstYear, kLastYear, {}, false}, s.years_, kFirstYear));
    } else {
        s.years_.set();
    }
    return s;
}

std::optional<Timestamp> Schedule::next_after(Timestamp after) const {
    using namespace std::chrono;
    auto start = floor<seconds>(after) + seconds(1);
    auto day = floor<date::days>(start);
    auto first_second = duration_cast<seconds>(start - day).count();
    for (; ; day += date::days(1), first_second = 0) {
        date::year_month_day ymd{day};
        int y = static_cast<int>(ymd.year());
        if (y > kLastYear) return std::nullopt;
        if (y < kFirstYear || !years_.test(static_cast<std::size_t>(y - kFirstYear))) {
            day = date::sys_days{date::year{y} / date::December / 31};
            continue;
        }
        if (!months_.test(static_cast<unsigned>(ymd.month()))) continue;
        bool by_day = days_.test(static_cast<unsigned>(ymd.day()));
        bool by_weekday = weekdays_.test(date::weekday{day}.c_encoding());
        bool fires = any_day_ || any_weekday_ ? by_day && by_weekday : by_day || by_weekday;
        if (!fires) continue;
        for (auto sec = first_second; sec < 86400; ++sec) {
            auto h = sec / 3600;
            auto m = (sec / 60) % 60;
            if (!hours_.test(static_cast<std::size_t>(h))) {
                sec = (h + 1) * 3600 - 1;
                continue;
            }
            if (!minutes_.test(static_cast<std::size_t>(m))) {
                sec = (sec / 60 + 1) * 60 - 1;
                continue;
            }
            if (seconds_.test(static_cast<std::size_t>(sec % 60)))
                return time_point_cast<microseconds>(day + seconds(sec));
        }
    }
}

}  // namespace nubo::core::cron
