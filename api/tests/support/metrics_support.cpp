#include "api/tests/support/metrics_support.hpp"

#include "shared/src/telemetry/metrics.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace nubo::testing {

void metrics_on() {
    static auto* idle_io = new boost::asio::io_context;
    ::setenv("WORLD_METRICS_URL", "http://127.0.0.1:9", 1);
    telemetry::start("api-test", *idle_io);
    ASSERT_TRUE(telemetry::metrics_on());
}

std::optional<double> value_of(const std::string& text, const std::string& series) {
    auto at = text.find("\n" + series + " ");
    if (at == std::string::npos) return std::nullopt;
    return std::stod(text.substr(at + series.size() + 2));
}

std::optional<double> value_of(const std::string& series) { return value_of("\n" + telemetry::render(), series); }

}  // namespace nubo::testing
