#include "shared/src/kit/sealed_definition.hpp"

#include "core/crypto/encoding.hpp"
#include "shared/src/environment/sealing.hpp"
#include "shared/src/environment/secret_refs.hpp"
#include "shared/src/kit/masking.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace nubo::kit {

namespace {

using Json = nlohmann::json;
// Changes one text of the definition, given the name its value is sealed under.
using Rewrite = std::function<Result<std::string>(std::string_view text, const std::string& name)>;

constexpr std::string_view kNoKey =
    "tool servers with secret values need WORLD_SECRETS_KEY set on this Nubo, so the values can be stored encrypted";
constexpr std::string_view kUnopened = "a sealed value of a tool server could not be opened";
constexpr std::string_view kReserved = "tool server definitions cannot hold the text ${sealed:";

// Sealed values are bound to where they stand in a definition, not to an owner: equal definitions
// stay equal, which the catalogue's duplicate marks and the kit's merging compare.
const Uuid kNoOwner{};

Result<std::string> seal_text(std::string_view text, const std::string& name) {
    if (!environment::configured()) return fail(std::string(kNoKey));
    auto key = NUBO_TRY(environment::master_key());
    auto sealed = NUBO_TRY(environment::encrypt_stable(key, kNoOwner, name, text));
    auto bytes = sealed.nonce;
    bytes.insert(bytes.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
    return std::string(kSealedMarker) + core::crypto::base64url_encode(bytes) + "}";
}

// Opens every sealed value in the text; other text stays as it is.
Result<std::string> open_text(std::string_view text, const std::string& name) {
    std::string out;
    std::size_t copied = 0;
    for (auto at = text.find(kSealedMarker); at != std::string_view::npos; at = text.find(kSealedMarker, copied)) {
        auto end = text.find('}', at);
        if (end == std::string_view::npos) break;
        out += text.substr(copied, at - copied);
        auto bytes = core::crypto::base64url_decode(text.substr(at + kSealedMarker.size(), end - at - kSealedMarker.size()));
        if (!bytes || bytes->size() < 12) return fail(std::string(kUnopened));
        core::crypto::ByteView all(*bytes);
        auto opened = environment::open(kNoOwner, name, core::crypto::ByteView(all.data() + 12, all.size() - 12),
                                        all.first(12));
        if (!opened) return fail(std::string(kUnopened));
        out += core::crypto::to_text(*opened);
        copied = end + 1;
    }
    out += text.substr(copied);
    return out;
}

// A literal value of env or headers: a text without references.
bool literal(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.find(environment::kSecretMarker) == std::string::npos;
}

Result<std::string> seal_argument(std::string_view arg, const std::string& name) {
    if (!looks_secret(arg)) return std::string(arg);
    // What masking keeps in sight stays readable: the part through the first '=' or ':'.
    auto cut = arg.find_first_of("=:");
    if (cut == std::string_view::npos) return seal_text(arg, name);
    if (cut + 1 == arg.size()) return std::string(arg);
    return std::string(arg.substr(0, cut + 1)) + NUBO_TRY(seal_text(arg.substr(cut + 1), name));
}

Result<std::string> seal_url(std::string_view url, const std::string& name) {
    auto seal = [&](std::string_view part) -> Result<std::string> {
        if (part.empty()) return std::string();
        return seal_text(part, name);
    };
    return rewrite_url_secrets(url, seal);
}

// Applies the rewrites to the places that hold secrets; `values` only to env and header values
// that `pick` selects.
Result<Json> rewrite(const Json& definition, const std::function<bool(const Json&)>& pick, const Rewrite& values,
                     const Rewrite& args, const Rewrite& url) {
    Json out = definition;
    if (!out.is_object()) return out;
    for (std::string_view key : {"env", "headers"}) {
        auto map = out.find(key);
        if (map == out.end() || !map->is_object()) continue;
        for (auto& [name, value] : map->items())
            if (pick(value))
                value = NUBO_TRY(values(value.get_ref<const std::string&>(), "mcp:" + std::string(key) + ":" + name));
    }
    if (auto list = out.find("args"); list != out.end() && list->is_array()) {
        for (auto& arg : *list)
            if (arg.is_string()) arg = NUBO_TRY(args(arg.get_ref<const std::string&>(), "mcp:args"));
    }
    if (auto address = out.find("url"); address != out.end() && address->is_string())
        *address = NUBO_TRY(url(address->get_ref<const std::string&>(), "mcp:url"));
    return out;
}

bool holds_text(const Json& value, std::string_view needle) {
    if (value.is_string()) return value.get_ref<const std::string&>().find(needle) != std::string::npos;
    for (auto it = value.begin(); value.is_structured() && it != value.end(); ++it) {
        if (value.is_object() && it.key().find(needle) != std::string::npos) return true;
        if (holds_text(*it, needle)) return true;
    }
    return false;
}

}  // namespace

Result<Json> seal_definition(const Json& definition) {
    // Sealed values are told apart by their marker, so a given text may not carry it.
    if (holds_text(definition, kSealedMarker)) return fail(Error::refusal(std::string(kReserved)));
    return rewrite(definition, literal, seal_text, seal_argument, seal_url);
}

Result<Json> open_definition(const Json& definition) {
    auto sealed = [](const Json& value) {
        return value.is_string() && value.get_ref<const std::string&>().find(kSealedMarker) != std::string::npos;
    };
    return rewrite(definition, sealed, open_text, open_text, open_text);
}

}  // namespace nubo::kit
