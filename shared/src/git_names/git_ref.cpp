#include "shared/src/git_names/git_ref.hpp"

namespace nubo::git_names {

namespace {

constexpr std::size_t kMaxRefBytes = 240;
constexpr std::string_view kRevisionSyntax = "*:?[\\^~";

bool allowed_byte(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 33 && kRevisionSyntax.find(c) == std::string_view::npos;
}

}  // namespace

Result<std::string_view> validate_git_ref(std::string_view name) {
    bool ok = !name.empty() && name.size() <= kMaxRefBytes && !name.starts_with('-') &&
              name.find("..") == std::string_view::npos && name.find("@{") == std::string_view::npos;
    for (char c : name) ok = ok && allowed_byte(c);
    if (!ok) return std::unexpected(Error(std::string(kBadGitRef)));
    return name;
}

}  // namespace nubo::git_names
