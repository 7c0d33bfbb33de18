#include "core/http/headers.hpp"

#include <algorithm>

namespace nubo::core::http {

namespace {
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& s : slots_)
        if (iequals(name_of(s), name)) return value_of(s);
    return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& s : slots_)
        if (iequals(name_of(s), name)) out.push_back(value_of(s));
    return out;
}

bool Headers::has_token(std::string_view name, std::string_view token) const {
    for (const auto& s : slots_) {
        if (!iequals(name_of(s), name)) continue;
        std::string_view rest = value_of(s);
        while (!rest.empty()) {
            auto comma = rest.find(',');
            auto item = trim_ows(rest.substr(0, comma));
            if (iequals(item, token)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

void Headers::add(std::string_view name, std::string_view value) {
    // A view into our own buffer would dangle when the buffer grows: copy it out first.
    auto inside = [&](std::string_view v) {
        return !v.empty() && v.data() >= buf_.data() && v.data() < buf_.data() + buf_.size();
    };
    if (inside(name) || inside(value)) {
        std::string n(name), v(value);
        add(n, v);
        return;
    }
    Slot s{};
    s.name_at = static_cast<std::uint32_t>(buf_.size());
    s.name_len = static_cast<std::uint32_t>(name.size());
    buf_.append(name);
    s.value_at = static_cast<std::uint32_t>(buf_.size());
    s.value_len = static_cast<std::uint32_t>(value.size());
    buf_.append(value);
    slots_.push_back(s);
}

void Headers::set(std::string_view name, std::string_view value) {
    auto at = slots_.size();
    add(name, value);
    std::string_view added = name_of(slots_[at]);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < at; ++i)
        if (!iequals(name_of(slots_[i]), added)) slots_[kept++] = slots_[i];
    slots_[kept++] = slots_[at];
    slots_.resize(kept);
}

std::size_t Headers::erase(std::string_view name) {
    auto before = slots_.size();
    std::erase_if(slots_, [&](const Slot& s) { return iequals(name_of(s), name); });
    if (slots_.empty()) buf_.clear();
    return before - slots_.size();
}

void Headers::clear() {
    buf_.clear();
    slots_.clear();
}

Headers::Field Headers::at(std::size_t i) const { return {name_of(slots_[i]), value_of(slots_[i])}; }

}  // namespace nubo::core::http
