#pragma once
// Header fields of a request or a response: names compared without regard to case, several
// fields of one name kept in order. Everything lives in one buffer and one small index, both
// reused from one request to the next on a connection, so reading a request's headers costs no
// allocation once the connection has warmed up.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::http {

// ASCII case-insensitive equality, as header names and tokens compare.
// Without the spaces and tabs that HTTP allows around values and list items.
std::string_view trim_ows(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

class Headers {
public:
    struct Field {
        std::string_view name;
        std::string_view value;
    };

    // The first value of `name`. Views stay valid until the next change to these headers.
    std::optional<std::string_view> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    // Every value of `name`, in the order they came.
    std::vector<std::string_view> get_all(std::string_view name) const;
    // Whether any value of `name`, read as a comma-separated list, holds `token` (any case).
    bool has_token(std::string_view name, std::string_view token) const;

    // Appends a field, keeping any earlier field of the same name.
    void add(std::string_view name, std::string_view value);
    // Replaces every field of `name` by one.
    void set(std::string_view name, std::string_view value);
    // Removes every field of `name`; returns how many were removed.
    std::size_t erase(std::string_view name);
    void clear();

    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    Field at(std::size_t i) const;

    class Iterator {
    public:
        Iterator(const Headers* h, std::size_t i) : h_(h), i_(i) {}
        Field operator*() const { return h_->at(i_); }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }

    private:
        const Headers* h_;
        std::size_t i_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, slots_.size()}; }

private:
    struct Slot {
        std::uint32_t name_at;
        std::uint32_t name_len;
        std::uint32_t value_at;
        std::uint32_t value_len;
    };
    std::string_view name_of(const Slot& s) const { return {buf_.data() + s.name_at, s.name_len}; }
    std::string_view value_of(const Slot& s) const { return {buf_.data() + s.value_at, s.value_len}; }

    std::string buf_;
    std::vector<Slot> slots_;
};

}  // namespace nubo::core::http
