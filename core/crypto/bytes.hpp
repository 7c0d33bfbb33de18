#pragma once
// Byte strings for the crypto layer: results are owned Bytes, arguments are views that take
// either Bytes or text (whose bytes are used as they are).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::crypto {

using Bytes = std::vector<std::uint8_t>;

class ByteView {
public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    ByteView(const Bytes& b) : data_(b.data()), size_(b.size()) {}
    ByteView(std::span<const std::uint8_t> s) : data_(s.data()), size_(s.size()) {}
    ByteView(std::string_view s) : data_(reinterpret_cast<const std::uint8_t*>(s.data())), size_(s.size()) {}
    ByteView(const std::string& s) : ByteView(std::string_view(s)) {}
    ByteView(const char* s) : ByteView(std::string_view(s)) {}

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    ByteView first(std::size_t n) const { return {data_, n < size_ ? n : size_}; }
    ByteView last(std::size_t n) const { return n < size_ ? ByteView(data_ + size_ - n, n) : *this; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

inline Bytes to_bytes(ByteView v) { return Bytes(v.data(), v.data() + v.size()); }
inline std::string to_text(ByteView v) { return std::string(reinterpret_cast<const char*>(v.data()), v.size()); }

}  // namespace nubo::core::crypto
