#pragma once
// Reading the process's metrics registry in tests.
#include <optional>
#include <string>

namespace nubo::testing {

// Metrics record only once the push is on: start it towards an address nobody serves, on an
// io_context that never runs, so nothing is ever pushed from this process.
void metrics_on();

// The value of the series written exactly as `series` in the rendered text, if any.
std::optional<double> value_of(const std::string& text, const std::string& series);
// The same in the process registry.
std::optional<double> value_of(const std::string& series);

}  // namespace nubo::testing
