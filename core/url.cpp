#include "core/url.hpp"

#include "core/utf8.hpp"

#include <boost/url/ipv6_address.hpp>
#include <unicode/uidna.h>

#include <array>
#include <cstddef>
#include <vector>

namespace nubo::core::url {

namespace {

struct Scheme {
    std::string_view name;
    std::optional<std::uint16_t> port;
};
constexpr std::array<Scheme, 6> kSpecial = {{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

const Scheme* special_scheme(std::string_view scheme) {
    for (const auto& s : kSpecial)
        if (s.name == scheme) return &s;
    return nullptr;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

// The percent-encode sets, each a superset of the one before it.
enum class Set { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, Set set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Set::c0: return false;
        case Set::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Set::special_query: return in_set(c, Set::query) || c == '\'';
        case Set::path: return in_set(c, Set::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case Set::userinfo:
            return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= ']') || c == '|';
    }
    return true;
}

void encode_into(std::string& out, std::string_view text, Set set) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (!in_set(c, set)) {
            out += ch;
            continue;
        }
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default: return false;
    }
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// One part of an IPv4 address: decimal, octal after a leading 0, hexadecimal after 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t n = 0;
    for (char c : part) {
        int d = radix == 16 ? (is_hex(c) ? hex_value(c) : -1) : (is_digit(c) ? c - '0' : -1);
        if (d < 0 || d >= radix) return std::nullopt;
        n = n * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (n > 0xFFFF'FFFFULL * 256) n = 0xFFFF'FFFFULL * 256;  // already out of every range
    }
    return n;
}

std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

bool ends_in_number(std::string_view host) {
    auto last = split_dots(host).back();
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    return digits || ipv4_number(last).has_value();
}

std::optional<std::string> ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// "[...]" with the longest run of zero pieces (two or more, the first of equals) compressed.
std::optional<std::string> ipv6(std::string_view inside) {
    auto parsed = boost::urls::parse_ipv6_address(inside);
    if (!parsed) return std::nullopt;
    auto bytes = parsed->to_bytes();
    std::array<unsigned, 8> pieces{};
    for (std::size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
    std::size_t best = 8, best_len = 1;
    for (std::size_t i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        auto j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        std::string piece;
        for (unsigned v = pieces[i]; v > 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
        out += piece;
        if (i < 7) out += ':';
    }
    out += ']';
    return out;
}

const UIDNA* idna() {
    static const UIDNA* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return instance;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    const auto* idn = idna();
    if (!idn) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    for (int round = 0; round < 2; ++round) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        auto n = uidna_nameToASCII_UTF8(idn, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        // No DNS length limits and no hyphen rules: browsers leave both to the resolver.
        constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        if ((info.errors & ~kIgnored) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(n));
        if (out.empty()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
        return ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input)
            if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
        std::string out;
        encode_into(out, input, Set::c0);
        return out;
    }
    auto domain = percent_decode(input);
    if (!valid_utf8(domain)) domain = repair_utf8(domain);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    for (char c : *ascii)
        if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(*ascii)) return ipv4(*ascii);
    return ascii;
}

bool windows_drive_letter(std::string_view s, bool normalized) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

class Parser {
public:
    explicit Parser(std::string input) : in_(std::move(input)) {}

    std::optional<Url> run() {
        if (!scheme()) return std::nullopt;
        auto* known = special_scheme(url_.scheme);
        special_ = known != nullptr;
        if (url_.scheme == "file") {
            if (!file()) return std::nullopt;
        } else if (special_) {
            while (at_slash()) ++i_;
            if (!authority()) return std::nullopt;
            path_start();
        } else if (peek() == '/' && peek(1) == '/') {
            i_ += 2;
            if (!authority()) return std::nullopt;
            path_start();
        } else if (peek() == '/') {
            ++i_;
            path();
        } else {
            opaque_ = true;
            std::string text;
            while (!done() && peek() != '?' && peek() != '#') text += in_[i_++];
            encode_into(url_.path, text, Set::c0);
        }
        if (known && known->port && url_.port == known->port) url_.port.reset();
        query_and_fragment();
        if (!opaque_) {
            for (const auto& segment : segments_) url_.path += "/" + segment;
        }
        return std::move(url_);
    }

private:
    bool done() const { return i_ >= in_.size(); }
    char peek(std::size_t ahead = 0) const { return i_ + ahead < in_.size() ? in_[i_ + ahead] : '\0'; }
    bool at_slash() const { return !done() && (peek() == '/' || (special_ && peek() == '\\')); }
    bool at_end_of_authority() const { return done() || at_slash() || peek() == '?' || peek() == '#'; }

    bool scheme() {
        if (done() || !is_alpha(peek())) return false;
        while (!done() && (is_alpha(peek()) || is_digit(peek()) || peek() == '+' || peek() == '-' || peek() == '.'))
            url_.scheme += lower(in_[i_++]);
        if (peek() != ':') return false;
        ++i_;
        return true;
    }

    bool authority() {
        auto start = i_;
        while (!at_end_of_authority()) ++i_;
        std::string_view text = std::string_view(in_).substr(start, i_ - start);
        if (auto at = text.rfind('@'); at != std::string_view::npos) {
            auto userinfo = text.substr(0, at);
            auto colon = userinfo.find(':');
            encode_into(url_.username, userinfo.substr(0, colon), Set::userinfo);
            if (colon != std::string_view::npos) encode_into(url_.password, userinfo.substr(colon + 1), Set::userinfo);
            text = text.substr(at + 1);
            if (text.empty()) return false;
        }
        std::size_t colon = std::string_view::npos;
        bool bracket = false;
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (text[k] == '[') bracket = true;
            if (text[k] == ']') bracket = false;
            if (text[k] == ':' && !bracket) {
                colon = k;
                break;
            }
        }
        auto host_text = text.substr(0, colon);
        if (host_text.empty() && (special_ || colon != std::string_view::npos)) return false;
        auto host = parse_host(host_text, special_);
        if (!host) return false;
        url_.host = std::move(*host);
        if (colon != std::string_view::npos) {
            auto port = text.substr(colon + 1);
            if (!port.empty()) {
                std::uint32_t n = 0;
                for (char c : port) {
                    if (!is_digit(c)) return false;
                    n = n * 10 + static_cast<std::uint32_t>(c - '0');
                    if (n > 65535) return false;
                }
                url_.port = static_cast<std::uint16_t>(n);
            }
        }
        return true;
    }

    bool file() {
        url_.host = "";
        if (!at_slash()) {
            path();
            return true;
        }
        ++i_;
        if (!at_slash()) {
            path();
            return true;
        }
        ++i_;
        auto start = i_;
        while (!at_end_of_authority()) ++i_;
        std::string_view text = std::string_view(in_).substr(start, i_ - start);
        if (windows_drive_letter(text, false)) {
            i_ = start;  // "file://C:/x": the drive starts the path
            path();
            return true;
        }
        if (!text.empty()) {
            auto host = parse_host(text, true);
            if (!host) return false;
            url_.host = *host == "localhost" ? "" : std::move(*host);
        }
        path_start();
        return true;
    }

    void path_start() {
        if (special_) {
            if (at_slash()) ++i_;
            path();
        } else if (peek() == '/') {
            ++i_;
            path();
        }
    }

    // Segments from here up to "?" or "#", with "." and ".." resolved.
    void path() {
        for (;;) {
            std::string segment;
            while (!done() && !at_slash() && peek() != '?' && peek() != '#') segment += in_[i_++];
            bool more = at_slash();
            if (more) ++i_;
            if (double_dot(segment)) {
                bool keep_drive = url_.scheme == "file" && segments_.size() == 1 &&
                                  windows_drive_letter(segments_.front(), true);
                if (!segments_.empty() && !keep_drive) segments_.pop_back();
                if (!more) segments_.emplace_back();
            } else if (single_dot(segment)) {
                if (!more) segments_.emplace_back();
            } else {
                if (url_.scheme == "file" && segments_.empty() && windows_drive_letter(segment, false)) {
                    segment[1] = ':';
                    url_.host = "";
                }
                std::string encoded;
                encode_into(encoded, segment, Set::path);
                segments_.push_back(std::move(encoded));
            }
            if (!more) break;
        }
    }

    void query_and_fragment() {
        if (peek() == '?') {
            ++i_;
            auto start = i_;
            while (!done() && peek() != '#') ++i_;
            url_.query.emplace();
            encode_into(*url_.query, std::string_view(in_).substr(start, i_ - start),
                        special_ ? Set::special_query : Set::query);
        }
        if (peek() == '#') {
            ++i_;
            url_.fragment.emplace();
            encode_into(*url_.fragment, std::string_view(in_).substr(i_), Set::fragment);
            i_ = in_.size();
        }
    }

    std::string in_;
    std::size_t i_ = 0;
    Url url_;
    bool special_ = false;
    bool opaque_ = false;
    std::vector<std::string> segments_;
};

}  // namespace

bool Url::special() const { return special_scheme(scheme) != nullptr; }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (path.starts_with("//")) {
        out += "/.";  // keeps "web+x:/.//p" from reading back as a host
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<std::string> Url::origin() const {
    if (!special() || scheme == "file" || !host) return std::nullopt;
    auto out = scheme + "://" + *host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::optional<Url> parse(std::string_view input) {
    std::string text = valid_utf8(input) ? std::string(input) : repair_utf8(input);
    std::size_t start = 0, end = text.size();
    while (start < end && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string clean;
    for (std::size_t k = start; k < end; ++k)
        if (text[k] != '\t' && text[k] != '\n' && text[k] != '\r') clean += text[k];
    return Parser(std::move(clean)).run();
}

}  // namespace nubo::core::url
