#pragma once
// Writes a JSON object member by member, in the order the caller gives, as compact text. For
// objects whose key order is part of their form; objects built as nlohmann::json come out in
// ascending key order instead.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace nubo::core::json {

// Appends `text` as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD.
void append_quoted(std::string& out, std::string_view text);

class ObjectWriter {
public:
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

    // Closes the object and hands over its text; the writer is empty afterwards.
    std::string finish();

private:
    void key(std::string_view key);

    std::string out_ = "{";
};

}  // namespace nubo::core::json
