#include "core/uuid.hpp"

#include <boost/uuid/random_generator.hpp>

namespace nubo::core {

namespace {
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Uuid> parse_uuid(std::string_view t) noexcept {
    if (t.size() == 45 && (t.starts_with("urn:uuid:") || t.starts_with("URN:UUID:"))) t.remove_prefix(9);
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    bool hyphens;
    if (t.size() == 36) hyphens = true;
    else if (t.size() == 32) hyphens = false;
    else return std::nullopt;
    Uuid id{};
    std::size_t i = 0;
    for (int byte = 0; byte < 16; ++byte) {
        if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (t[i] != '-') return std::nullopt;
            ++i;
        }
        int hi = hex(t[i]), lo = hex(t[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id.data[byte] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return id;
}

std::string to_string(const Uuid& id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[id.data[i] >> 4];
        out += digits[id.data[i] & 15];
    }
    return out;
}

Uuid new_uuid() {
    thread_local boost::uuids::random_generator gen;
    return gen();
}

}  // namespace nubo::core
