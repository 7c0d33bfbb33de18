#include "core/text.hpp"

#include "core/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>
#include <unicode/utrans.h>
#include <unicode/ustring.h>

#include <memory>

namespace nubo::core::text {

namespace {

bool space_at_front(std::string_view s, std::size_t& length) {
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    length = static_cast<std::size_t>(i);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool space_at_back(std::string_view s, std::size_t& length) {
    int32_t i = static_cast<int32_t>(s.size());
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
    length = s.size() - static_cast<std::size_t>(i);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

std::string_view trim_start(std::string_view s) {
    std::size_t n = 0;
    while (!s.empty() && space_at_front(s, n)) s.remove_prefix(n);
    return s;
}

std::string_view trim_end(std::string_view s) {
    std::size_t n = 0;
    while (!s.empty() && space_at_back(s, n)) s.remove_suffix(n);
    return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

struct TransDeleter {
    void operator()(UTransliterator* t) const { utrans_close(t); }
};

// Opening a transliterator parses its rules, so each thread keeps the one it opened; an instance
// is not safe to share between threads.
UTransliterator* ascii_transliterator() {
    thread_local std::unique_ptr<UTransliterator, TransDeleter> t = [] {
        static constexpr char16_t kId[] = u"Any-Latin; Latin-ASCII";
        UErrorCode status = U_ZERO_ERROR;
        UTransliterator* opened = utrans_openU(reinterpret_cast<const UChar*>(kId), -1, UTRANS_FORWARD, nullptr,
                                              0, nullptr, &status);
        if (U_FAILURE(status)) opened = nullptr;
        return std::unique_ptr<UTransliterator, TransDeleter>(opened);
    }();
    return t.get();
}

}  // namespace

std::string to_ascii(std::string_view s) {
    std::string repaired;
    if (!core::valid_utf8(s)) {
        repaired = core::repair_utf8(s);
        s = repaired;
    }
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (ascii) return std::string(s);
    auto* t = ascii_transliterator();
    if (!t) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(s);
    // Transliteration may lengthen the text ("Æ" becomes "AE"): room for growth, retried when short.
    std::u16string buf;
    int32_t capacity = len * 4 + 16;
    for (int attempt = 0; attempt < 3; ++attempt) {
        buf.assign(static_cast<std::size_t>(capacity), u'\0');
        status = U_ZERO_ERROR;
        u_strFromUTF8(reinterpret_cast<UChar*>(buf.data()), capacity, &len, s.data(), static_cast<int32_t>(s.size()),
                      &status);
        if (U_FAILURE(status)) return std::string(s);
        int32_t text_len = len;
        int32_t limit = len;
        utrans_transUChars(t, reinterpret_cast<UChar*>(buf.data()), &text_len, capacity, 0, &limit, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = text_len + 16;
            continue;
        }
        if (U_FAILURE(status)) return std::string(s);
        std::string out(static_cast<std::size_t>(text_len) * 3 + 4, '\0');
        int32_t out_len = 0;
        status = U_ZERO_ERROR;
        u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, reinterpret_cast<const UChar*>(buf.data()),
                    text_len, &status);
        if (U_FAILURE(status)) return std::string(s);
        out.resize(static_cast<std::size_t>(out_len));
        return out;
    }
    return std::string(s);
}

std::string lower(std::string_view s) {
    std::string repaired;
    if (!core::valid_utf8(s)) {
        repaired = core::repair_utf8(s);
        s = repaired;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                             &ucasemap_close);
    // Lowering never fails on well-formed text; without ICU's case data the text stays as it was.
    if (U_FAILURE(status)) return std::string(s);
    std::string out(s.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        auto n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                      static_cast<int32_t>(s.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(s);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(s);
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto start = static_cast<int32_t>(i);
    int32_t at = start;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
    if (c < 0) {
        i = static_cast<std::size_t>(start) + 1;
        return 0xFFFD;
    }
    i = static_cast<std::size_t>(at);
    return static_cast<char32_t>(c);
}

std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
    return n;
}

std::size_t offset_after(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) next_code_point(s, i);
    return i;
}

char32_t code_point_before(std::string_view s, std::size_t end) {
    if (end == 0) return 0;
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    auto c = next_code_point(s, i);
    return i == end ? c : 0xFFFD;
}

std::string_view first_chars(std::string_view s, std::size_t n) { return s.substr(0, offset_after(s, n)); }

std::string_view last_chars(std::string_view s, std::size_t n) {
    auto count = count_code_points(s);
    return count <= n ? s : s.substr(offset_after(s, count - n));
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size();) {
        auto at = i;
        bool space = is_white_space(next_code_point(s, i));
        if (space && in_word) out.push_back(s.substr(start, at - start));
        if (!space && !in_word) start = at;
        in_word = !space;
    }
    if (in_word) out.push_back(s.substr(start));
    return out;
}

std::string one_line(std::string_view s) {
    std::string out;
    for (auto w : words(s)) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto n : needles)
        if (text.find(n) != std::string_view::npos) return true;
    return false;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_control(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }

bool is_alphanumeric(char32_t c) {
    auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace nubo::core::text
