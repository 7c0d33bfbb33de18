#pragma once
// Bound parameters of one statement. Every value reaches PostgreSQL as a typed parameter
// ($1, $2, ...), never as part of the SQL text.
#include <boost/uuid/uuid.hpp>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {

// Timestamps keep microseconds, as PostgreSQL does.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

class Params {
public:
    Params() = default;

    // text
    void add(std::string_view value);
    void add(const std::string& value) { add(std::string_view(value)); }
    // Without this a string literal would bind to bool. A null pointer is NULL.
    void add(const char* value);
    // bool, int2, int4, int8, float8
    void add(bool value);
    void add(std::int16_t value);
    void add(std::int32_t value);
    void add(std::int64_t value);
    void add(double value);
    // uuid
    void add(const boost::uuids::uuid& value);
    // timestamptz (a system_clock time is cut to whole microseconds)
    void add(Timestamp value);
    void add(std::chrono::system_clock::time_point value);
    // jsonb. A template so that nothing converts to JSON by accident.
    template <class J>
        requires std::same_as<J, nlohmann::json>
    void add(const J& value) {
        add_json(value);
    }
    // bytea
    void add(const std::vector<std::uint8_t>& bytes);
    // text[], uuid[], int2[], int4[], int8[]
    void add(const std::vector<std::string>& values);
    void add(const std::vector<boost::uuids::uuid>& values);
    void add(const std::vector<std::int16_t>& values);
    void add(const std::vector<std::int32_t>& values);
    void add(const std::vector<std::int64_t>& values);
    // NULL of the inner type
    template <class T>
    void add(const std::optional<T>& value) {
        if (value) {
            add(*value);
        } else {
            add(T{});
            null_last();
        }
    }

    std::size_t size() const { return types_.size(); }

    // Read by the statement runner.
    const std::vector<std::string>& values() const { return values_; }
    const std::vector<bool>& nulls() const { return nulls_; }
    const std::vector<std::uint32_t>& types() const { return types_; }
    const std::vector<int>& formats() const { return formats_; }
    // Set when a value cannot be sent as it is (a NUL inside text, invalid UTF-8 in JSON):
    // the statement is then refused instead of sending something else.
    const std::optional<std::string>& problem() const { return problem_; }

private:
    void add_json(const nlohmann::json& value);
    void push(std::uint32_t type, std::string text, int format = 0);
    void null_last();

    std::vector<std::string> values_;
    std::vector<bool> nulls_;
    std::vector<std::uint32_t> types_;
    std::vector<int> formats_;
    std::optional<std::string> problem_;
};

template <class T>
concept Encodable = requires(Params& p, const T& v) { p.add(v); };

template <Encodable... A>
Params make_params(const A&... args) {
    Params p;
    (p.add(args), ...);
    return p;
}

}  // namespace nubo::core::db
