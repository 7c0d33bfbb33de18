#pragma once
// The names under which keys and values may reach agents as environment variables.
#include <string_view>

namespace nubo::environment {

// 1 to 128 bytes of upper-case ASCII letters, digits and "_", not starting with a digit; none of
// the product's, the loader's or git's prefixes (WORLD_, NUBO_, MIREL_, LD_, DYLD_, GIT_) and
// none of the names that change how shells and runtimes start (PATH, HOME, NODE_OPTIONS, ...).
bool valid_name(std::string_view name);
// Whether the name is one of those prefixes or names, whatever else it holds.
bool reserved_name(std::string_view name);

}  // namespace nubo::environment
