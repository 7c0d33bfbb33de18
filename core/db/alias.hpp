#pragma once
// A table alias spliced into SQL text. It can only be written in the code (a literal checked at
// compile time), so no outside text ever reaches a statement this way.
#include <cstddef>
#include <string_view>

namespace nubo::core::db {

class Alias {
public:
    template <std::size_t N>
    consteval Alias(const char (&name)[N]) : name_(name, N - 1) {
        if (N < 2) throw "an alias is not empty";
        for (char c : name_)
            if (!((c >= 'a' && c <= 'z') || c == '_' || (c >= '0' && c <= '9'))) throw "an alias is a lower-case identifier";
        if (name_[0] >= '0' && name_[0] <= '9') throw "an alias starts with a letter";
    }

    constexpr std::string_view text() const { return name_; }

private:
    std::string_view name_;
};

}  // namespace nubo::core::db
