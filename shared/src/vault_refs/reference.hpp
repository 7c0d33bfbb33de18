#pragma once
// Vault references ("op://vault/item/field"): which texts are well-formed references, and the
// sentences a person sees when one cannot be read. The raw output of the vault program is never
// shown; only these fixed sentences are.
#include "core/error.hpp"

#include <string>
#include <string_view>

namespace nubo::vault_refs {

// At most 512 bytes, no white space at the ends, "op://" and 3 or 4 segments of ASCII letters,
// digits, spaces, "-", "." and "_" (not blank, not "." or "..", not starting with "-"), then an
// optional "?attribute=value" or "?ssh-format=value" query.
bool valid_vault_reference(std::string_view text);

// The fixed sentence for the vault program's error output.
std::string explain(std::string_view error_output);
// "Vault reference for NAME could not be read: REASON"
Error failure(std::string_view name, std::string_view reason);

}  // namespace nubo::vault_refs
