#pragma once
// Cron schedules with a seconds field: "sec min hour day-of-month month day-of-week [year]".
// Each field takes "*", numbers, ranges "a-b", steps "*/n" or "a-b/n" or "a/n", and lists of
// these joined by ","; months and weekdays also take their English three-letter names (any
// case); "?" stands for "*" in the two day fields. Weekdays run 0 to 7, both Sunday. When both
// day fields are restricted, a day that matches either one fires.
#include "core/error.hpp"
#include "core/time.hpp"

#include <bitset>
#include <optional>
#include <string_view>

namespace nubo::core::cron {

inline constexpr int kFirstYear = 1970;
inline constexpr int kLastYear = 2099;

class Schedule {
public:
    // The error says which field is wrong and why, for the person who wrote the expression.
    static Result<Schedule> parse(std::string_view expression);

    // The first firing time strictly after `after` (to the second), none when the schedule never
    // fires again before the end of kLastYear.
    std::optional<Timestamp> next_after(Timestamp after) const;

private:
    std::bitset<60> seconds_;
    std::bitset<60> minutes_;
    std::bitset<24> hours_;
    std::bitset<32> days_;     // 1 to 31
    std::bitset<13> months_;   // 1 to 12
    std::bitset<8> weekdays_;  // 0 to 6, Sunday 0
    std::bitset<kLastYear - kFirstYear + 1> years_;
    bool any_day_ = true;      // the day-of-month field is "*" or "?"
    bool any_weekday_ = true;  // the same for day of week
};

}  // namespace nubo::core::cron
