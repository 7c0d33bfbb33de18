#pragma once
// The pictures, videos and 3D models an agent may show: their type told from the first bytes,
// their size limits, and the name a shown file is stored under.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::media {

inline constexpr std::size_t kImageLimit = 10 * 1024 * 1024;
inline constexpr std::size_t kVideoLimit = 25 * 1024 * 1024;

// The type of a showable file from its first 12 bytes at most; none for anything else.
std::optional<std::string_view> sniff(std::string_view bytes);

// The file's type when it may be shown at its size; otherwise the sentence that says why not.
Result<std::string_view> checked(std::string_view bytes);

// Whether the type is one of the three video types.
bool is_video(std::string_view mime);

// The name a shown file is stored under: the last part of the given name (a path or an address),
// safe characters only, with an extension of the type when it has none.
std::string file_name(std::string_view name, std::string_view mime);

// The extension a person's attachment of this type is saved with ("bin" for types not listed).
std::string_view attachment_extension(std::string_view mime);
// The name an attachment is saved under for a run: the upload id, "-", and a safe name made from
// the last part of the given one, so two attachments of one name never meet on disk.
std::string attachment_file_name(const Uuid& upload, std::string_view name, std::string_view mime);
// The note that tells an agent where its attachments were saved (path, type) and which were too
// large to save; none when both lists are empty.
std::optional<std::string> attached_files_note(const std::vector<std::pair<std::string, std::string>>& saved,
                                               const std::vector<std::string>& too_large = {});

// Plain header text: visible ASCII, blanks and tabs only.
bool header_text(std::string_view value);
// The media type a Content-Type value declares: cut at the first ";", trimmed and ASCII
// lower-cased; empty for a missing value or one with bytes other than visible ASCII, blanks and
// tabs.
std::string declared_type(std::optional<std::string_view> content_type);
// One half of a media type: at least one character, each an ASCII letter or digit, "+", "-" or ".".
bool is_type_token(std::string_view text);
// The type an upload is stored under: the declared type when both halves around its first "/"
// are tokens, else "application/octet-stream".
std::string upload_type(std::optional<std::string_view> content_type);
// The pictures and videos that are served inline; everything else is a download.
bool is_media(std::string_view mime);

// The bytes first to last (both included) of one request range.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const ByteRange&) const = default;
};
// The one range a Range value ("bytes=first-last", "bytes=first-", "bytes=-suffix") asks of a file
// of `size` bytes, its end lowered to the file's; none when it cannot be served (several ranges,
// an empty file, a start at or past the end, a start past the end, text that is no number).
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t size);

}  // namespace nubo::media
