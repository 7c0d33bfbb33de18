#pragma once
// Reading a job's vault references with the 1Password command-line program, once per reference
// per job, each read bounded and its child killed when the job stops waiting.
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nubo::vault_refs {

inline constexpr std::chrono::seconds kOpWait{120};

class Resolver {
public:
    explicit Resolver(std::optional<std::string> op, std::chrono::milliseconds wait = kOpWait)
        : op_(std::move(op)), wait_(wait) {}
    // The value of the reference, or the reason it could not be read (a sentence for the person).
    core::Task<std::expected<std::string, std::string>> read(const std::string& reference);

private:
    std::optional<std::string> op_;
    std::chrono::milliseconds wait_;
    std::map<std::string, std::string> cache_;
};

// Every reference read, names in order: (name, value) pairs, or the first failure as the error
// "Vault reference for NAME could not be read: REASON".
core::Task<Result<std::vector<std::pair<std::string, std::string>>>> read_all(
    Resolver& resolver, const std::map<std::string, std::string>& references);

}  // namespace nubo::vault_refs
