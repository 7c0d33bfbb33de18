#include "shared/src/media/media.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace nubo::media {

namespace {

constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
constexpr const char* kNotShowable = "only PNG, JPEG, GIF, WebP, MP4, MOV, WebM and GLB files can be shown";
constexpr std::size_t kMaxNameChars = 100;

bool at(std::string_view bytes, std::size_t offset, std::string_view what) {
    return bytes.size() >= offset + what.size() && bytes.substr(offset, what.size()) == what;
}

std::string_view extension(std::string_view mime) {
    if (mime == "image/png") return "png";
    if (mime == "image/gif") return "gif";
    if (mime == "image/jpeg") return "jpg";
    if (mime == "image/webp") return "webp";
    if (mime == "video/webm") return "webm";
    if (mime == "video/quicktime") return "mov";
    return "mp4";
}

bool safe_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == ' ';
}

}  // namespace

std::optional<std::string_view> sniff(std::string_view bytes) {
    if (at(bytes, 0, kPng)) return "image/png";
    if (bytes.size() < 3) return std::nullopt;
    if (at(bytes, 0, "\xff\xd8\xff")) return "image/jpeg";
    if (bytes.size() < 4) return std::nullopt;
    if (at(bytes, 0, "GIF87a") || at(bytes, 0, "GIF89a")) return "image/gif";
    if (bytes.size() >= 12 && at(bytes, 0, "RIFF") && at(bytes, 8, "WEBP")) return "image/webp";
    if (at(bytes, 0, "glTF")) return "model/gltf-binary";
    if (at(bytes, 0, "\x1a\x45\xdf\xa3")) return "video/webm";
    if (bytes.size() >= 12 && at(bytes, 4, "ftyp")) return at(bytes, 8, "qt") ? "video/quicktime" : "video/mp4";
    return std::nullopt;
}

Result<std::string_view> checked(std::string_view bytes) {
    auto mime = sniff(bytes);
    if (!mime) return std::unexpected(Error(kNotShowable));
    const bool large = is_video(*mime) || *mime == "model/gltf-binary";
    const auto limit = large ? kVideoLimit : kImageLimit;
    if (bytes.size() > limit)
        return std::unexpected(Error(fmt::format("the file is larger than {} MB", limit / (1024 * 1024))));
    return *mime;
}

bool is_video(std::string_view mime) {
    return mime == "video/mp4" || mime == "video/quicktime" || mime == "video/webm";
}

namespace {

// The safe characters of the last part of a name (after any "/" or "\\", and, for an address,
// before its query or fragment), the first `most` of them.
std::string safe_last_part(std::string_view name, std::size_t most, bool address) {
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (address) name = name.substr(0, name.find_first_of("?#"));
    std::string kept;
    for (char c : name) {
        if (kept.size() == most) break;
        if (safe_char(c)) kept += c;
    }
    return kept;
}

}  // namespace

std::string file_name(std::string_view name, std::string_view mime) {
    std::string kept = safe_last_part(name, kMaxNameChars, true);
    std::string_view trimmed = core::text::trim(kept);
    while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
    if (trimmed.find('.') != std::string_view::npos) return std::string(trimmed);
    std::string stem = trimmed.empty() ? std::string(is_video(mime) ? "recording" : "screenshot") : std::string(trimmed);
    return stem + "." + std::string(extension(mime));
}

std::string_view attachment_extension(std::string_view mime) {
    static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
        {"audio/m4a", "m4a"},   {"audio/mp4", "m4a"},    {"audio/x-m4a", "m4a"},   {"audio/x-mp4", "m4a"},
        {"audio/mp3", "mp3"},   {"audio/mpeg", "mp3"},   {"audio/wav", "wav"},     {"audio/wave", "wav"},
        {"audio/x-wav", "wav"}, {"audio/ogg", "ogg"},    {"audio/opus", "ogg"},    {"audio/aac", "aac"},
        {"audio/webm", "webm"}, {"video/webm", "webm"},  {"audio/flac", "flac"},   {"audio/x-flac", "flac"},
        {"audio/aiff", "aiff"}, {"audio/x-aiff", "aiff"}, {"video/mp4", "mp4"},   {"video/quicktime", "mov"},
        {"application/pdf", "pdf"}, {"application/zip", "zip"},
    };
    for (auto [type, ext] : kTable)
        if (type == mime) return ext;
    return "bin";
}

std::string attachment_file_name(const Uuid& upload, std::string_view name, std::string_view mime) {
    constexpr std::size_t kMaxAttachmentChars = 64;
    std::string kept = safe_last_part(name, kMaxAttachmentChars, false);
    std::string_view trimmed = core::text::trim(kept);
    while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
    while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
    std::string file;
    if (trimmed.empty()) {
        file = "attachment." + std::string(attachment_extension(mime));
    } else {
        auto dot = trimmed.rfind('.');
        auto ext = dot == std::string_view::npos ? std::string_view() : trimmed.substr(dot + 1);
        bool has_ext = dot != std::string_view::npos && dot != 0 && !ext.empty() && ext.size() <= 8 &&
                       std::ranges::all_of(ext, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
        file = has_ext ? std::string(trimmed) : std::string(trimmed) + "." + std::string(attachment_extension(mime));
    }
    return core::to_string(upload) + "-" + file;
}

std::optional<std::string> attached_files_note(const std::vector<std::pair<std::string, std::string>>& saved,
                                               const std::vector<std::string>& too_large) {
    if (saved.empty() && too_large.empty()) return std::nullopt;
    std::string note;
    if (!saved.empty()) {
        note = "[attached files saved on disk] Your own tools cannot open them. A quest session can: hand the work "
               "to a quest and give it the upload id, which is the first 36 characters of each file name below, to "
               "fetch with get_upload.";
        for (const auto& [path, mime] : saved) note += "\n- " + path + " (" + mime + ")";
    }
    for (const auto& name : too_large) note += "\n(attached file " + name + " was too large to save here, over 10 MB)";
    return std::string(core::text::trim_start(note));
}

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kInline[] = {"image/png", "image/jpeg", "image/gif",      "image/webp",
                                        "video/mp4", "video/quicktime", "video/webm"};

// An unsigned decimal number, a leading "+" allowed; none for anything else or an overflow.
std::optional<std::uint64_t> decimal(std::string_view text) {
    text = core::text::trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace

bool header_text(std::string_view value) {
    return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::string declared_type(std::optional<std::string_view> content_type) {
    if (!content_type || !header_text(*content_type)) return {};
    return core::text::lower_ascii(core::text::trim(content_type->substr(0, content_type->find(';'))));
}

bool is_type_token(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

std::string upload_type(std::optional<std::string_view> content_type) {
    auto type = declared_type(content_type);
    auto slash = type.find('/');
    if (slash == std::string::npos) return std::string(kOctetStream);
    std::string_view whole(type);
    if (!is_type_token(whole.substr(0, slash)) || !is_type_token(whole.substr(slash + 1)))
        return std::string(kOctetStream);
    return type;
}

bool is_media(std::string_view mime) { return std::ranges::find(kInline, mime) != std::end(kInline); }

std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t size) {
    value = core::text::trim(value);
    if (!value.starts_with("bytes=") || value.find(',') != std::string_view::npos || size == 0) return std::nullopt;
    value.remove_prefix(6);
    auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto from = value.substr(0, dash), to = value.substr(dash + 1);
    ByteRange r;
    if (core::text::trim(from).empty()) {
        auto suffix = decimal(to);
        if (!suffix || *suffix == 0) return std::nullopt;
        r.first = *suffix > size ? 0 : size - *suffix;
        r.last = size - 1;
        return r;
    }
    auto first = decimal(from);
    if (!first) return std::nullopt;
    r.first = *first;
    if (core::text::trim(to).empty()) {
        r.last = size - 1;
    } else {
        auto last = decimal(to);
        if (!last) return std::nullopt;
        r.last = std::min(*last, size - 1);
    }
    if (r.first >= size || r.first > r.last) return std::nullopt;
    return r;
}

}  // namespace nubo::media
