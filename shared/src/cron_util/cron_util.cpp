#include "shared/src/cron_util/cron_util.hpp"

#include "core/cron.hpp"
#include "core/text.hpp"

namespace nubo::cron_util {

std::string normalize(std::string_view expression) {
    auto trimmed = core::text::trim(expression);
    if (core::text::words(trimmed).size() == 5) return "0 " + std::string(trimmed);
    return std::string(trimmed);
}

Result<void> validate(std::string_view expression) {
    NUBO_TRY(core::cron::Schedule::parse(normalize(expression)));
    return {};
}

}  // namespace nubo::cron_util
