#pragma once
// Writes a JSON object member by member, in the order the caller gives, as compact text. For
// objects whose key order is part of their form; objects built as nlohmann::json come out in
// ascending key order instead.
//
// `field(key, value)` writes any value of these types: bool, integers, double (the shortest text
// that reads back the same, whole values with ".0"), texts, nubo::Uuid (lower case, hyphenated),
// nubo::Timestamp (RFC 3339 in UTC), nlohmann::json, std::optional<T> (null when empty),
// std::vector<T> (an array), std::map<std::string, T> (an object, keys in ascending byte order)
// and records with `void write_json(ObjectWriter&) const`.
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace nubo::core::json {

class ObjectWriter;

template <class T>
concept Writable = requires(const T& t, ObjectWriter& w) { t.write_json(w); };

// Appends `text` as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD.
void append_quoted(std::string& out, std::string_view text);
// The text as a JSON string literal, so that an empty or odd text stays visible in a sentence.
inline std::string quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}
// The shortest decimal text that reads back as `value`: 2.0, 0.25, 1e16, 1.5e-7; null for NaN and
// the infinities, which JSON cannot hold.
void append_number(std::string& out, double value);
void append_signed(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);
void append_uuid(std::string& out, const Uuid& value);
void append_timestamp(std::string& out, Timestamp value);
void append_json(std::string& out, const nlohmann::json& value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T, class Less, class A>
struct is_map<std::map<std::string, T, Less, A>> : std::true_type {};
}  // namespace detail

template <class T>
void append_value(std::string& out, const T& value);

class ObjectWriter {
public:
    // Writes into a buffer of its own, handed over by finish().
    ObjectWriter() = default;
    // Appends to the caller's buffer, which close() ends: nested records and the caller's own
    // text share one buffer.
    explicit ObjectWriter(std::string& out) : borrowed_(&out) { out += '{'; }

    ObjectWriter& string(std::string_view key, std::string_view value);
    // null when absent
    ObjectWriter& string_or_null(std::string_view key, const std::optional<std::string>& value);
    ObjectWriter& integer(std::string_view key, std::int64_t value);
    ObjectWriter& boolean(std::string_view key, bool value);
    ObjectWriter& null(std::string_view key);
    ObjectWriter& value(std::string_view key, const nlohmann::json& value);
    ObjectWriter& uuid(std::string_view key, const Uuid& value);
    // null when absent
    ObjectWriter& uuid(std::string_view key, const std::optional<Uuid>& value);
    ObjectWriter& timestamp(std::string_view key, Timestamp value);
    // A value that is already JSON text, written as it is.
    ObjectWriter& raw(std::string_view key, std::string_view json_text);

    // Any value of the types listed at the top of this file.
    template <class T>
    ObjectWriter& field(std::string_view k, const T& v) {
        key(k);
        append_value(buffer(), v);
        return *this;
    }
    // The member only when `value` holds something.
    template <class T>
    ObjectWriter& field_if_some(std::string_view k, const std::optional<T>& v) {
        if (v) field(k, *v);
        return *this;
    }

    // Closes the object and hands over its text; the writer is empty afterwards.
    std::string finish();
    // Closes the object in the caller's buffer.
    void close() { buffer() += '}'; }

private:
    void key(std::string_view key);
    std::string& buffer() { return borrowed_ ? *borrowed_ : own_; }

    std::string own_ = "{";
    std::string* borrowed_ = nullptr;
    bool first_ = true;
};

// Appends the compact text of a record to `out`.
template <Writable T>
void append_record(std::string& out, const T& record) {
    ObjectWriter w(out);
    record.write_json(w);
    w.close();
}

// The compact text of a record.
template <Writable T>
std::string to_text(const T& record) {
    std::string out;
    append_record(out, record);
    return out;
}

// The record as a JSON value: the same members and values as its text, held as nlohmann's
// objects hold them (by key). Include <nlohmann/json.hpp> to call it.
template <Writable T, class Json = nlohmann::json>
Json to_value(const T& record) {
    return Json::parse(to_text(record));
}

template <class T>
void append_value(std::string& out, const T& value) {
    if constexpr (std::same_as<T, nlohmann::json>) {
        append_json(out, value);
    } else if constexpr (std::same_as<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::integral<T> && std::is_signed_v<T>) {
        append_signed(out, value);
    } else if constexpr (std::integral<T>) {
        append_unsigned(out, value);
    } else if constexpr (std::floating_point<T>) {
        append_number(out, static_cast<double>(value));
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        append_quoted(out, value);
    } else if constexpr (std::same_as<T, Uuid>) {
        append_uuid(out, value);
    } else if constexpr (std::same_as<T, Timestamp>) {
        append_timestamp(out, value);
    } else if constexpr (detail::is_optional<T>::value) {
        if (value) append_value(out, *value);
        else out += "null";
    } else if constexpr (detail::is_vector<T>::value) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            append_value(out, item);
        }
        out += ']';
    } else if constexpr (detail::is_map<T>::value) {
        out += '{';
        bool first = true;
        for (const auto& [k, item] : value) {
            if (!first) out += ',';
            first = false;
            append_quoted(out, k);
            out += ':';
            append_value(out, item);
        }
        out += '}';
    } else {
        static_assert(Writable<T>, "no JSON writer for this type");
        append_record(out, value);
    }
}

}  // namespace nubo::core::json
