#pragma once
// The pictures, videos and 3D models an agent may show: their type told from the first bytes,
// their size limits, and the name a shown file is stored under.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstddef>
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

}  // namespace nubo::media
