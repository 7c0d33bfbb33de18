// config.yaml as the server reads it: YAML, then the configuration's own rules.
#include "api/src/startup/config.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto config = nubo::startup::config::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (config) {
        (void)config->default_backend();
        (void)config->default_model(config->default_backend());
    } else {
        (void)config.error().what();
    }
    return 0;
}
