#pragma once
// Settings of the product that outlive its renaming: where they are looked for under the current
// name first and under the older one after it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nubo::nubo_env {

// A product setting: NUBO_ followed by the suffix when that is set (empty included) and valid
// UTF-8, else the same under MIREL_, else none.
std::optional<std::string> var(std::string_view suffix);

// The world worker's configuration file: CONFIG_PATH when it is set (empty included), else the
// first of "/etc/nubo/config.yaml" and "/etc/mirel/config.yaml" that exists, else the first.
std::string config_path();
// The same choice among other places, for tests: `places` holds at least one path.
std::string config_path_among(std::span<const std::string_view> places);

}  // namespace nubo::nubo_env
