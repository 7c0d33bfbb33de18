#pragma once
// Reads records out of JSON values, strictly: a required member that is missing, a member of the
// wrong type or an integer that does not fit its field is an error carrying the member's path and,
// for values parsed from text, its line and column. Members the record does not ask for are
// skipped. Errors are sticky: reading goes on after the first one and `finish()` returns it. A
// missing member is reported only when the rest of its object read well, so a member of the wrong
// type is named before a member that is missing, and missing members in the order they are asked.
//
//     struct Item {
//         std::string name;
//         std::optional<Uuid> owner;
//         std::vector<std::string> tags;
//         static Item read_json(json::Reader& r) {
//             Item i;
//             i.name = r.required<std::string>("name");
//             i.owner = r.optional<Uuid>("owner");
//             i.tags = r.defaulted<std::vector<std::string>>("tags");
//             return i;
//         }
//     };
//     auto item = json::read<Item>(text);  // ReadResult<Item>; converts to Result<Item> as well
//
// `required`: must be there (null only where T takes null). `optional`: missing or null gives none.
// `defaulted`: missing gives the default, while null must fit T (so it is refused for a list).
//
// Supported member types: bool, integers of every width, double, std::string, nlohmann::json
// (any value, null included; include <nlohmann/json.hpp> for it), nubo::Uuid (the hyphenated
// form, in either case), nubo::Timestamp, std::optional<T> (null -> none), std::vector<T>,
// std::map<std::string, T> (an object of T), records (types with `static T read_json(Reader&)`)
// and types with a Decoder<T> of their own. Every type read must be default-constructible.
//
// A record that sets `static constexpr bool kReadsArrays = true` is also read from an array of
// its members' values in the order it asks for them; a value left out at the end counts as
// missing, and more values than members are refused. A record that also names itself
// (`static constexpr std::string_view kRecordName = "ScanRequest"`) refuses an array of the wrong
// length with "invalid length 1, expected struct ScanRequest with 2 elements".
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace nubo::core::json {

class Reader;
class Slot;

template <class T>
concept Record = requires(Reader& r) {
    { T::read_json(r) } -> std::convertible_to<T>;
};

// Specialise for a type read from one value by a rule of its own (an enumeration written as its
// name, a union tagged by one member): `static void read(Slot& s, T& out)`.
template <class T>
struct Decoder;

template <class T>
concept Decoded = requires(Slot& s, T& out) { Decoder<T>::read(s, out); };

// A member that may be missing, null or set, for records where the three mean different things
// (a change that leaves a field alone, clears it or sets it).
template <class T>
class Field {
public:
    enum class State { missing, null, value };

    Field() = default;
    static Field null() {
        Field f;
        f.state_ = State::null;
        return f;
    }
    Field(T value) : state_(State::value), value_(std::move(value)) {}

    State state() const { return state_; }
    bool missing() const { return state_ == State::missing; }
    bool is_null() const { return state_ == State::null; }
    bool has_value() const { return state_ == State::value; }
    const T& value() const { return *value_; }
    T& value() { return *value_; }
    // The value when set; none when missing or null.
    const std::optional<T>& get() const { return value_; }

    bool operator==(const Field&) const = default;

private:
    State state_ = State::missing;
    std::optional<T> value_;
};

namespace detail {

// Shared by a reader and the readers of the records nested in it.
struct Context : std::enable_shared_from_this<Context> {
    const Document* document = nullptr;  // none for values that did not come from text
    std::optional<ReadError> error;      // the first one
    std::size_t failures = 0;
};

std::shared_ptr<Context> make_context(const Document* document);

// Where a value sits, kept on the stack while it is decoded and made into text only for an error.
struct Where {
    enum class Step { none, key, index };
    const Where* parent = nullptr;
    const std::string* base = nullptr;  // the path of the chain's first link; "$" when null
    Step step = Step::none;
    std::string_view key;
    std::size_t index = 0;

    // The value at `base` itself.
    static Where at(const std::string* base) {
        Where w;
        w.base = base;
        return w;
    }
    static Where member(const std::string* base, std::string_view key) {
        Where w = at(base);
        w.step = Step::key;
        w.key = key;
        return w;
    }
    static Where member_of(const Where& parent, std::string_view key) {
        Where w;
        w.parent = &parent;
        w.step = Step::key;
        w.key = key;
        return w;
    }
    static Where item(const Where& parent, std::size_t index) {
        Where w;
        w.parent = &parent;
        w.step = Step::index;
        w.index = index;
        return w;
    }

    std::string render() const;
};

// Records an error (the first one is kept) and returns false.
bool fail(Context& c, const Where& where, const Value& at, std::string reason);
bool is_null(const Value& v);
bool is_object(const Value& v);
bool is_array(const Value& v);
std::string_view kind_of(const Value& v);
// Checks that `v` is an array and gives its length.
bool array_size(Context& c, const Value& v, const Where& where, std::size_t& size);
const Value& element(const Value& array, std::size_t index);
std::size_t array_length(const Value& array);
// Checks that `v` is an object.
bool object_check(Context& c, const Value& v, const Where& where);
// The members of an object, in key order; `v` must be an object.
std::vector<std::pair<std::string_view, const Value*>> members_of(const Value& v);

bool decode(Context& c, const Value& v, const Where& w, bool& out);
bool decode(Context& c, const Value& v, const Where& w, std::string& out);
bool decode(Context& c, const Value& v, const Where& w, double& out);
bool decode(Context& c, const Value& v, const Where& w, Value& out);
bool decode(Context& c, const Value& v, const Where& w, Uuid& out);
bool decode(Context& c, const Value& v, const Where& w, Timestamp& out);
bool decode_signed(Context& c, const Value& v, const Where& w, std::int64_t min, std::int64_t max, std::int64_t& out);
bool decode_unsigned(Context& c, const Value& v, const Where& w, std::uint64_t max, std::uint64_t& out);

template <std::integral I>
    requires(!std::same_as<I, bool>)
bool decode(Context& c, const Value& v, const Where& w, I& out) {
    if constexpr (std::is_signed_v<I>) {
        std::int64_t x = 0;
        if (!decode_signed(c, v, w, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), x)) return false;
        out = static_cast<I>(x);
    } else {
        std::uint64_t x = 0;
        if (!decode_unsigned(c, v, w, std::numeric_limits<I>::max(), x)) return false;
        out = static_cast<I>(x);
    }
    return true;
}

template <class T>
bool decode(Context& c, const Value& v, const Where& w, std::optional<T>& out) {
    if (is_null(v)) {
        out.reset();
        return true;
    }
    T inner{};
    if (!decode(c, v, w, inner)) return false;
    out = std::move(inner);
    return true;
}

template <class T>
bool decode(Context& c, const Value& v, const Where& w, std::vector<T>& out) {
    std::size_t size = 0;
    if (!array_size(c, v, w, size)) return false;
    out.clear();
    out.reserve(size);
    bool ok = true;
    for (std::size_t i = 0; i < size; ++i) {
        Where item_where = Where::item(w, i);
        T item{};
        ok = decode(c, element(v, i), item_where, item) && ok;
        out.push_back(std::move(item));
    }
    return ok;
}

template <class T, class Less>
bool decode(Context& c, const Value& v, const Where& w, std::map<std::string, T, Less>& out) {
    if (!object_check(c, v, w)) return false;
    out.clear();
    bool ok = true;
    for (auto [key, value] : members_of(v)) {
        Where member_where = Where::member_of(w, key);
        T item{};
        ok = decode(c, *value, member_where, item) && ok;
        out.emplace(std::string(key), std::move(item));
    }
    return ok;
}

template <Record T>
bool decode(Context& c, const Value& v, const Where& w, T& out);

template <Decoded T>
bool decode(Context& c, const Value& v, const Where& w, T& out);

template <class T>
constexpr bool reads_arrays() {
    if constexpr (requires { T::kReadsArrays; }) return T::kReadsArrays;
    return false;
}

template <class T>
constexpr std::string_view record_name() {
    if constexpr (requires { T::kRecordName; }) return T::kRecordName;
    return {};
}

}  // namespace detail

// "\"a\", \"b\", \"c\""
std::string quoted_names(std::span<const std::string_view> names);
// "unknown variant \"x\", expected one of \"a\", \"b\""
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);

// One value handed to a Decoder: it reads the value as another type or refuses it, and the
// refusal carries the value's path and position like any other.
class Slot {
public:
    Slot(detail::Context& c, const Value& v, const detail::Where& w) : c_(c), v_(v), w_(w) {}

    const Value& value() const { return v_; }
    // Reads this same value as U.
    template <class U>
    bool read(U& out) {
        return detail::decode(c_, v_, w_, out);
    }
    // Reads `inner`, the member `key` of this value, as U.
    template <class U>
    bool read_member(std::string_view key, const Value& inner, U& out) {
        auto where = detail::Where::member_of(w_, key);
        return detail::decode(c_, inner, where, out);
    }
    bool fail(std::string reason) { return detail::fail(c_, w_, v_, std::move(reason)); }
    // Reads a text that must be one of `names` (exact, case-sensitive) and gives its position.
    std::optional<std::size_t> read_name(std::span<const std::string_view> names);
    // The same, and also an object whose one key is such a name holding null ({"merge": null}),
    // the tagged form of a value without content. `what` names the kind in the refusal of other
    // objects: "a cause" gives "expected a cause name, or an object whose one key is ...".
    std::optional<std::size_t> read_unit_name(std::span<const std::string_view> names, std::string_view what);
    // "expected a string, found an integer"
    bool wrong_type(std::string_view expected);

private:
    detail::Context& c_;
    const Value& v_;
    const detail::Where& w_;
};

class Reader {
public:
    // Reads the members of the document's value, which must be an object.
    explicit Reader(const Document& document);
    // The same for a value that did not come from text (errors then carry no line and column).
    explicit Reader(const Value& object);
    // A reader for a nested record, sharing its parent's errors; with `arrays` it also takes an
    // array of the members' values, and `name` names the record in refusals of its length.
    Reader(std::shared_ptr<detail::Context> context, const Value& object, std::string path, bool arrays = false,
           std::string_view name = {});

    template <class T>
    T required(std::string_view key) {
        T out{};
        auto base = detail::Where::at(&path_);
        auto at = locate(key, base);
        if (at.value) detail::decode(*context_, *at.value, at.where, out);
        else if (readable()) missing(key);
        return out;
    }

    // Missing or null gives none.
    template <class T>
    std::optional<T> optional(std::string_view key) {
        std::optional<T> out;
        auto base = detail::Where::at(&path_);
        auto at = locate(key, base);
        if (at.value) detail::decode(*context_, *at.value, at.where, out);
        else if (array_ && readable()) missing(key);  // a position may hold null, not be left out
        return out;
    }

    // Missing gives `fallback`; a value that is there, null included, must read as T.
    template <class T>
    T defaulted(std::string_view key, T fallback = T{}) {
        auto base = detail::Where::at(&path_);
        auto at = locate(key, base);
        if (!at.value) return fallback;
        T out{};
        detail::decode(*context_, *at.value, at.where, out);
        return out;
    }

    // Missing gives the fallback; present, it must have the type (null is refused too).
    template <class T>
    T value_or(std::string_view key, T fallback) {
        return has(key) ? required<T>(key) : std::move(fallback);
    }

    template <class T>
    Field<T> field(std::string_view key) {
        auto base = detail::Where::at(&path_);
        auto at = locate(key, base);
        if (!at.value) return Field<T>{};
        if (detail::is_null(*at.value)) return Field<T>::null();
        T out{};
        if (!detail::decode(*context_, *at.value, at.where, out)) return Field<T>{};
        return Field<T>(std::move(out));
    }

    // Present, null or not (objects only).
    bool has(std::string_view key) const { return member(key) != nullptr; }
    // Refuses every member whose key is not one of `known`.
    void deny_unknown(std::initializer_list<std::string_view> known);
    // Records a refusal of the caller's own about the member `key` ("must not be empty").
    void fail(std::string_view key, std::string reason);

    bool ok() const { return !context_->error.has_value(); }
    // The first error of this reader and every reader nested in it.
    ReadResult<void> finish();
    // Ends the record: the missing member found first is reported when nothing else went wrong,
    // and an array with values left over is refused.
    void close();

    const std::string& path() const { return path_; }
    // The object read; null when the value was read as an array or was not an object.
    const Value* object() const { return object_; }

private:
    struct Located {
        const Value* value = nullptr;
        detail::Where where;
    };
    // The member `key`, or in an array the next value.
    Located locate(std::string_view key, const detail::Where& base);
    bool readable() const { return object_ || array_; }
    const Value* member(std::string_view key) const;
    void missing(std::string_view key);

    std::shared_ptr<detail::Context> context_;
    const Value* object_ = nullptr;
    const Value* array_ = nullptr;
    std::size_t next_ = 0;  // the array position the next member is read from
    std::optional<std::string> missing_;  // the first required member not given
    std::string path_;
    std::string_view name_;
};

namespace detail {

template <Record T>
bool decode(Context& c, const Value& v, const Where& w, T& out) {
    auto before = c.failures;
    Reader reader(c.shared_from_this(), v, w.render(), reads_arrays<T>(), record_name<T>());
    out = T::read_json(reader);
    reader.close();
    return c.failures == before;
}

template <Decoded T>
bool decode(Context& c, const Value& v, const Where& w, T& out) {
    auto before = c.failures;
    Slot slot(c, v, w);
    Decoder<T>::read(slot, out);
    return c.failures == before;
}

const std::string& root_path();

}  // namespace detail

// Reads a whole value as T: a record, a list, a scalar.
template <class T>
ReadResult<T> read(const Document& document) {
    auto context = detail::make_context(&document);
    T out{};
    detail::decode(*context, document.value(), detail::Where::at(&detail::root_path()), out);
    if (context->error) return std::unexpected(std::move(*context->error));
    return out;
}

// Parses and reads: syntax errors and repeated members come from `parse`, the rest from reading.
template <class T>
ReadResult<T> read(std::string_view text) {
    auto document = parse(text);
    if (!document) return std::unexpected(std::move(document.error()));
    return read<T>(*document);
}

// Reads a value that did not come from text, such as a JSONB column.
template <class T>
ReadResult<T> read_value(const Value& value) {
    auto context = detail::make_context(nullptr);
    T out{};
    detail::decode(*context, value, detail::Where::at(&detail::root_path()), out);
    if (context->error) return std::unexpected(std::move(*context->error));
    return out;
}

}  // namespace nubo::core::json
