#include "core/json/reader.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include <fmt/format.h>

#include "core/json/path.hpp"

namespace nubo::core::json {

namespace detail {

std::string_view kind_of(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return "a boolean";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return "an integer";
        case Value::value_t::number_float: return "a number with a fraction";
        case Value::value_t::string: return "a string";
        case Value::value_t::array: return "an array";
        case Value::value_t::object: return "an object";
        default: return "a value of another kind";
    }
}

namespace {

bool wrong_type(Context& c, const Where& w, const Value& v, std::string_view expected) {
    return fail(c, w, v, fmt::format("expected {}, found {}", expected, kind_of(v)));
}

// 2^63: doubles at or past it cannot be any signed 64-bit integer.
constexpr double kTwoTo63 = 9223372036854775808.0;

bool out_of_range(Context& c, const Where& w, const Value& v, std::string_view min, std::string_view max) {
    return fail(c, w, v, fmt::format("expected an integer from {} to {}, found {}", min, max, v.dump()));
}

// A number written with a fraction or an exponent is not an integer, even when its value is whole.
bool not_integer(Context& c, const Where& w, const Value& v, std::string_view min, std::string_view max) {
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) >= kTwoTo63) return out_of_range(c, w, v, min, max);
        return fail(c, w, v, fmt::format("expected an integer, found {}", v.dump()));
    }
    return wrong_type(c, w, v, "an integer");
}

}  // namespace

std::shared_ptr<Context> make_context(const Document* document) {
    auto c = std::make_shared<Context>();
    c->document = document;
    return c;
}

const std::string& root_path() {
    static const std::string root(kRootPath);
    return root;
}

std::string Where::render() const {
    std::string out = parent ? parent->render() : (base ? *base : std::string(kRootPath));
    switch (step) {
        case Step::key: append_key(out, key); break;
        case Step::index: append_index(out, index); break;
        case Step::none: break;
    }
    return out;
}

bool fail(Context& c, const Where& where, const Value& at, std::string reason) {
    ++c.failures;
    if (!c.error) {
        Position pos = c.document ? c.document->position_of(at) : Position{};
        c.error = ReadError{ErrorKind::data, where.render(), pos, std::move(reason)};
    }
    return false;
}

bool is_null(const Value& v) { return v.is_null(); }
bool is_object(const Value& v) { return v.is_object(); }
bool is_array(const Value& v) { return v.is_array(); }

bool object_check(Context& c, const Value& v, const Where& where) {
    if (!v.is_object()) return wrong_type(c, where, v, "an object");
    return true;
}

std::vector<std::pair<std::string_view, const Value*>> members_of(const Value& v) {
    std::vector<std::pair<std::string_view, const Value*>> out;
    out.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) out.emplace_back(it.key(), &it.value());
    return out;
}

bool array_size(Context& c, const Value& v, const Where& where, std::size_t& size) {
    if (!v.is_array()) return wrong_type(c, where, v, "an array");
    size = v.size();
    return true;
}

const Value& element(const Value& array, std::size_t index) { return array[index]; }
std::size_t array_length(const Value& array) { return array.size(); }

bool decode(Context& c, const Value& v, const Where& w, bool& out) {
    if (!v.is_boolean()) return wrong_type(c, w, v, "a boolean");
    out = v.get<bool>();
    return true;
}

bool decode(Context& c, const Value& v, const Where& w, std::string& out) {
    if (!v.is_string()) return wrong_type(c, w, v, "a string");
    out = v.get_ref<const std::string&>();
    return true;
}

bool decode(Context& c, const Value& v, const Where& w, double& out) {
    if (!v.is_number()) return wrong_type(c, w, v, "a number");
    out = v.get<double>();
    return true;
}

bool decode(Context&, const Value& v, const Where&, Value& out) {
    out = v;
    return true;
}

bool decode(Context& c, const Value& v, const Where& w, Uuid& out) {
    if (!v.is_string()) return wrong_type(c, w, v, "a UUID string");
    // Only the hyphenated form: the other forms parse_uuid knows are not how records write ids.
    const auto& text = v.get_ref<const std::string&>();
    auto id = text.size() == 36 ? core::parse_uuid(text) : std::nullopt;
    if (!id) return fail(c, w, v, "expected a UUID, found a string that is not one");
    out = *id;
    return true;
}

bool decode(Context& c, const Value& v, const Where& w, Timestamp& out) {
    if (!v.is_string()) return wrong_type(c, w, v, "an RFC 3339 timestamp string");
    auto t = core::parse_rfc3339(v.get_ref<const std::string&>());
    if (!t) return fail(c, w, v, "expected an RFC 3339 timestamp, found a string that is not one");
    out = *t;
    return true;
}

bool decode_signed(Context& c, const Value& v, const Where& w, std::int64_t min, std::int64_t max, std::int64_t& out) {
    auto lo = fmt::format("{}", min), hi = fmt::format("{}", max);
    if (v.is_number_unsigned()) {
        auto x = v.get<std::uint64_t>();
        if (x > static_cast<std::uint64_t>(max)) return out_of_range(c, w, v, lo, hi);
        out = static_cast<std::int64_t>(x);
        return true;
    }
    if (v.is_number_integer()) {
        auto x = v.get<std::int64_t>();
        if (x < min || x > max) return out_of_range(c, w, v, lo, hi);
        out = x;
        return true;
    }
    return not_integer(c, w, v, lo, hi);
}

bool decode_unsigned(Context& c, const Value& v, const Where& w, std::uint64_t max, std::uint64_t& out) {
    auto hi = fmt::format("{}", max);
    if (v.is_number_unsigned()) {
        auto x = v.get<std::uint64_t>();
        if (x > max) return out_of_range(c, w, v, "0", hi);
        out = x;
        return true;
    }
    if (v.is_number_integer()) {
        auto x = v.get<std::int64_t>();
        if (x < 0 || static_cast<std::uint64_t>(x) > max) return out_of_range(c, w, v, "0", hi);
        out = static_cast<std::uint64_t>(x);
        return true;
    }
    return not_integer(c, w, v, "0", hi);
}

}  // namespace detail

std::string quoted_names(std::span<const std::string_view> names) {
    std::string out;
    for (auto n : names) out += fmt::format("{}\"{}\"", out.empty() ? "" : ", ", n);
    return out;
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
    return fmt::format("unknown variant \"{}\", expected one of {}", found, quoted_names(names));
}

bool Slot::wrong_type(std::string_view expected) { return detail::wrong_type(c_, w_, v_, expected); }

std::optional<std::size_t> Slot::read_unit_name(std::span<const std::string_view> names, std::string_view what) {
    if (!v_.is_object()) return read_name(names);
    if (v_.size() != 1 || !v_.begin().value().is_null()) {
        fail(fmt::format("expected {} name, or an object whose one key is {} name holding null", what, what));
        return std::nullopt;
    }
    const auto& name = v_.begin().key();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    fail(unknown_variant(name, names));
    return std::nullopt;
}

std::optional<std::size_t> Slot::read_name(std::span<const std::string_view> names) {
    std::string name;
    if (!read(name)) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    fail(unknown_variant(name, names));
    return std::nullopt;
}

Reader::Reader(const Document& document) : Reader(detail::make_context(&document), document.value(), std::string(kRootPath)) {}

Reader::Reader(const Value& object) : Reader(detail::make_context(nullptr), object, std::string(kRootPath)) {}

Reader::Reader(std::shared_ptr<detail::Context> context, const Value& object, std::string path, bool arrays,
               std::string_view name)
    : context_(std::move(context)), path_(std::move(path)), name_(name) {
    if (object.is_object()) {
        object_ = &object;
    } else if (arrays && object.is_array()) {
        array_ = &object;
    } else {
        auto where = detail::Where::at(&path_);
        detail::fail(*context_, where, object,
                     fmt::format("expected an object{}, found {}", arrays ? " or an array" : "", detail::kind_of(object)));
    }
}

Reader::Located Reader::locate(std::string_view key, const detail::Where& base) {
    if (array_) {
        std::size_t i = next_++;
        if (i >= array_->size()) return {};
        return {&(*array_)[i], detail::Where::item(base, i)};
    }
    return {member(key), detail::Where::member(&path_, key)};
}

const Value* Reader::member(std::string_view key) const {
    if (!object_) return nullptr;
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
}

void Reader::missing(std::string_view key) {
    if (!missing_) missing_ = std::string(key);
}

void Reader::deny_unknown(std::initializer_list<std::string_view> known) {
    if (!object_) return;
    for (auto it = object_->begin(); it != object_->end(); ++it) {
        std::string_view key = it.key();
        bool listed = false;
        for (auto k : known) listed = listed || k == key;
        if (listed) continue;
        detail::fail(*context_, detail::Where::member(&path_, key), it.value(),
                     fmt::format("unknown field \"{}\", expected {}", key,
                                 quoted_names(std::span<const std::string_view>(known.begin(), known.size()))));
    }
}

void Reader::fail(std::string_view key, std::string reason) {
    const Value* at = member(key);
    if (!at) at = object_ ? object_ : array_;
    if (!at) {
        ++context_->failures;  // the value was not an object; that error stands
        return;
    }
    detail::fail(*context_, detail::Where::member(&path_, key), *at, std::move(reason));
}

void Reader::close() {
    const Value* self = object_ ? object_ : array_;
    if (!self) return;
    auto where = detail::Where::at(&path_);
    bool extra = array_ && next_ < array_->size();
    if (array_ && !name_.empty() && (missing_ || extra)) {
        detail::fail(*context_, where, *array_,
                     fmt::format("invalid length {}, expected struct {} with {} elements", array_->size(), name_,
                                 next_));
    } else if (missing_) {
        detail::fail(*context_, where, *self, fmt::format("missing field \"{}\"", *missing_));
    } else if (extra) {
        detail::fail(*context_, where, *array_,
                     fmt::format("expected at most {} values, found {}", next_, array_->size()));
    }
    missing_.reset();
    next_ = array_ ? array_->size() : 0;
}

ReadResult<void> Reader::finish() {
    close();
    if (context_->error) return std::unexpected(*context_->error);
    return {};
}

}  // namespace nubo::core::json
