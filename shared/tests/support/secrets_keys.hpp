#pragma once
// The secrets keys that every test of a process uses: sealing keeps its keys for the life of the
// process, so the tests agree on one current key and one earlier key.
#include "core/env.hpp"
#include "shared/src/environment/sealing.hpp"

#include <cstdlib>
#include <stdexcept>

namespace nubo::testing {

inline constexpr const char* kCurrentSecretsKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
inline constexpr const char* kPreviousSecretsKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
// A key that this process never knows.
inline constexpr const char* kStrangerSecretsKey = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8=";

inline environment::Key secrets_key(const char* text) {
    auto key = environment::parse_key(text);
    if (!key) throw std::runtime_error("not a secrets key");
    return *key;
}

// Puts both keys into the environment and loads them, as nubo-api's start does.
inline void use_test_secrets_keys() {
    ::setenv("WORLD_SECRETS_KEY", kCurrentSecretsKey, 1);
    ::setenv("WORLD_SECRETS_KEY_PREVIOUS", kPreviousSecretsKey, 1);
    environment::initialize();
}

}  // namespace nubo::testing
