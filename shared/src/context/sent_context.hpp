#pragma once
// The standing context last sent into a back-end session, by item ("instructions", "skills"):
// each item is sent again only when its text changed. It rides in the job and comes back with the
// completion as an object of fingerprints, keys in ascending byte order.
#include "core/json/reader.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::context {

class SentContext {
public:
    void set(std::string name, std::string hash);
    std::optional<std::string> hash(std::string_view name) const;
    bool empty() const { return sent_.empty(); }
    // Whether the text must be sent (it changed and is not blank); records its hash either way.
    bool offer(std::string_view name, std::string_view text);
    // The prompt with the item after two newlines when offer() says it must be sent, else the
    // prompt as it was; the item's hash is recorded either way.
    std::string append(std::string prompt, std::string_view name, std::string_view text);
    // The same entries with each value passed through `f` (a text to a text).
    template <class F>
    SentContext with_values(F f) const {
        SentContext out;
        for (const auto& [name, value] : sent_) out.sent_.emplace(name, f(value));
        return out;
    }
    // A record holding only the entry of `name` (matched byte for byte), or nothing.
    SentContext only(std::string_view name) const;
    // The well-formed "instructions" and "skills" entries of a stored value (32 hexadecimal
    // digits each); anything else is dropped, and no value or one that is not an object gives an
    // empty record.
    static SentContext from_value(const std::optional<nlohmann::json>& stored);
    nlohmann::json to_value() const;
    void write_json(core::json::ObjectWriter& w) const;

    // The first 16 bytes of the text's SHA-256, in lower-case hex.
    static std::string hash_of(std::string_view text);

    bool operator==(const SentContext&) const = default;

private:
    friend struct core::json::Decoder<SentContext>;
    std::map<std::string, std::string, std::less<>> sent_;
};

}  // namespace nubo::context

// The strict form: an object whose every value is a string.
template <>
struct nubo::core::json::Decoder<nubo::context::SentContext> {
    static void read(Slot& s, nubo::context::SentContext& out) { s.read(out.sent_); }
};
