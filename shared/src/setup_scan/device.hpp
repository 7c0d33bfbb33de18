#pragma once
// The Mac a setup scan reads: the person's own online Mac, new enough to scan, with a program that
// can do the reading; or the sentence that tells the person why not.
#include "shared/src/runners/runner_view.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::setup_scan {

struct Device {
    runners::RunnerView runner{};
    std::vector<std::string> sources{};  // the coding-agent programs installed, in the source order
    std::string cli{};                   // the reading program: "claude" or "omp"
    std::string model{};
};

// `cli` and `model` are the asking person's main agent's: omp reads with them when Claude Code is
// missing. The error is a refusal said to the person.
std::expected<Device, std::string> device_from(const std::optional<runners::RunnerView>& runner, const Uuid& person,
                                               std::string_view cli, std::string_view model);

}  // namespace nubo::setup_scan
