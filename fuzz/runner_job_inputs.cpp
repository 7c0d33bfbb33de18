// Texts a claimed job brings that become paths, bytes and commands on the device: a workspace key
// is a relative path of plain names or refused, a file or attachment name stays one name, upload
// data decodes only from its one canonical base64 form, and a vault reference is judged without
// reading past it.
#include "agent/src/remote_runner/paths.hpp"

#include "shared/src/media/media.hpp"
#include "shared/src/vault_refs/reference.hpp"

#include "core/crypto/encoding.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto key = remote_runner::validated_relative_path(text)) {
        if (key->is_absolute()) std::abort();
        for (const auto& part : *key)
            if (part.empty() || part == "." || part == "..") std::abort();
    }
    if (auto name = remote_runner::validated_file_name(text)) {
        if (name->empty() || name->size() > 120 || name->find_first_of("/\\") != std::string::npos || *name == "..")
            std::abort();
    }
    if (auto bytes = core::crypto::base64_decode(text)) {
        if (core::crypto::base64_encode(*bytes) != text) std::abort();
    }
    auto saved = media::attachment_file_name(Uuid{}, text, "application/pdf");
    if (saved.size() < 38 || saved.find_first_of("/\\") != std::string::npos) std::abort();
    (void)vault_refs::valid_vault_reference(text);
    return 0;
}
