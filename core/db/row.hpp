#pragma once
// Rows of a query result, read by column name into typed values.
#include "core/db/params.hpp"
#include "core/error.hpp"

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct pg_result;

namespace nubo::core::db {

// Thrown by Row::get when a column is missing, NULL or cannot be read as the asked type.
// Pool::transact, Pool::with and Conn::transaction catch it (rolling back) and return its
// Error, so a mapping function can read columns without checking each one.
class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(Error error) : std::runtime_error(error.what()), error_(std::move(error)) {}
    const Error& error() const { return error_; }

private:
    Error error_;
};

namespace detail {
// Readers of PostgreSQL's text form, one per supported type. The error says what was
// expected, never the value itself (it may be a secret).
Result<void> decode(std::string_view text, std::string& out);
Result<void> decode(std::string_view text, bool& out);
Result<void> decode(std::string_view text, std::int16_t& out);
Result<void> decode(std::string_view text, std::int32_t& out);
Result<void> decode(std::string_view text, std::int64_t& out);
Result<void> decode(std::string_view text, double& out);
Result<void> decode(std::string_view text, boost::uuids::uuid& out);
Result<void> decode(std::string_view text, Timestamp& out);
Result<void> decode(std::string_view text, std::chrono::system_clock::time_point& out);
Result<void> decode(std::string_view text, nlohmann::json& out);
Result<void> decode(std::string_view text, std::vector<std::uint8_t>& out);
Result<void> decode(std::string_view text, std::vector<std::string>& out);
Result<void> decode(std::string_view text, std::vector<boost::uuids::uuid>& out);
Result<void> decode(std::string_view text, std::vector<std::int16_t>& out);
Result<void> decode(std::string_view text, std::vector<std::int32_t>& out);
Result<void> decode(std::string_view text, std::vector<std::int64_t>& out);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
concept Decodable = requires(std::string_view s, T& v) {
    { detail::decode(s, v) } -> std::same_as<Result<void>>;
};

class Row {
public:
    // The column's value; throws DecodeError naming the column when it is missing, NULL or
    // of another type. Ask for std::optional<T> to read NULL as nullopt.
    template <class T>
    T get(std::string_view column) const {
        return unwrap(try_get<T>(column));
    }
    template <class T>
    T get(int index) const {
        return unwrap(try_get<T>(index));
    }
    template <class T>
    std::optional<T> get_opt(std::string_view column) const {
        return get<std::optional<T>>(column);
    }
    // For records read by queries that may leave a column out: nullopt when the query did not
    // select it or it is NULL; a column that is there must still read as T.
    template <class T>
    std::optional<T> get_if_selected(std::string_view column) const {
        if (!has(column)) return std::nullopt;
        return get<std::optional<T>>(column);
    }

    // The same as get, as a value instead of an exception.
    template <class T>
    Result<T> try_get(std::string_view column) const {
        int i = index_of(column);
        if (i < 0) return std::unexpected(missing(column));
        return read<T>(i);
    }
    template <class T>
    Result<T> try_get(int index) const {
        if (index < 0 || index >= columns()) return std::unexpected(missing_index(index));
        return read<T>(index);
    }

    // For readers that accept rows with or without a column.
    bool has(std::string_view column) const { return index_of(column) >= 0; }
    // True for NULL; throws DecodeError when there is no such column.
    bool is_null(std::string_view column) const;

    int columns() const;
    std::string_view column_name(int index) const;

private:
    friend class Rows;
    Row(std::shared_ptr<const pg_result> result, int row) : result_(std::move(result)), row_(row) {}

    template <class T>
    Result<T> read(int col) const {
        auto raw = value_at(col);
        if constexpr (detail::is_optional<T>::value) {
            using V = typename T::value_type;
            static_assert(Decodable<V>, "no reader for this column type");
            if (!raw) return T{};
            V v{};
            if (auto r = detail::decode(*raw, v); !r) return std::unexpected(in_column(col, r.error()));
            return T(std::move(v));
        } else {
            static_assert(Decodable<T>, "no reader for this column type");
            if (!raw) return std::unexpected(null_column(col));
            T v{};
            if (auto r = detail::decode(*raw, v); !r) return std::unexpected(in_column(col, r.error()));
            return v;
        }
    }

    template <class T>
    static T unwrap(Result<T>&& r) {
        if (!r) throw DecodeError(std::move(r).error());
        return std::move(*r);
    }

    int index_of(std::string_view column) const;
    std::optional<std::string_view> value_at(int col) const;  // nullopt for NULL
    Error missing(std::string_view column) const;
    Error missing_index(int index) const;
    Error null_column(int col) const;
    Error in_column(int col, const Error& reason) const;

    std::shared_ptr<const pg_result> result_;
    int row_;
};

// The rows of one result, in order.
class Rows {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        Row operator*() const { return Row(rows_->result_, i_); }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        iterator operator++(int) {
            auto old = *this;
            ++i_;
            return old;
        }
        bool operator==(const iterator& o) const { return i_ == o.i_; }

    private:
        friend class Rows;
        iterator(const Rows* rows, int i) : rows_(rows), i_(i) {}
        const Rows* rows_ = nullptr;
        int i_ = 0;
    };

    Rows() = default;
    explicit Rows(std::shared_ptr<const pg_result> result);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    Row operator[](std::size_t i) const { return Row(result_, static_cast<int>(i)); }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, static_cast<int>(size())); }
    // Rows inserted, updated or deleted by the statement (also with RETURNING).
    std::uint64_t affected() const;

private:
    std::shared_ptr<const pg_result> result_;
};

}  // namespace nubo::core::db
