#include "shared/src/roster/handles.hpp"

#include "core/db/savepoint.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>

namespace nubo::roster {

namespace {

using core::db::Session;

constexpr std::size_t kMaxHandleBytes = 64;

// The mention words for whole rooms.
constexpr std::array<std::string_view, 4> kReservedKeys = {"all", "here", "channel", "everyone"};

constexpr std::string_view kInvalidText = "handles use lowercase letters, digits and dashes";
constexpr std::string_view kNotFoundText = "agent not found";
constexpr std::string_view kStoreFailureText = "the handle could not be changed; try again";

constexpr std::string_view kSlugTaken = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_profiles WHERE world_handle_key(slug) = world_handle_key($1))
        OR EXISTS (SELECT 1 FROM agent_slug_aliases WHERE world_handle_key(slug) = world_handle_key($1)))sql";

constexpr std::string_view kLockAgent = "SELECT slug FROM agent_profiles WHERE id = $1 FOR UPDATE";

// Another agent's handle or alias, or a person's name or the local part of their e-mail address.
constexpr std::string_view kKeyHeld = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_profiles WHERE id <> $2 AND world_handle_key(slug) = $1)
        OR EXISTS (SELECT 1 FROM agent_slug_aliases WHERE agent_id <> $2 AND world_handle_key(slug) = $1)
        OR EXISTS (SELECT 1 FROM users
                    WHERE world_handle_key(name) = $1 OR world_handle_key(split_part(email, '@', 1)) = $1))sql";

constexpr std::string_view kSetHandle = "UPDATE agent_profiles SET slug = $2, updated_at = NOW() WHERE id = $1";

// Taking back a former handle does not keep it twice.
constexpr std::string_view kDropOwnAlias =
    "DELETE FROM agent_slug_aliases WHERE agent_id = $1 AND world_handle_key(slug) = world_handle_key($2)";

// The alias trigger skips the row when another agent holds the key: the rename still succeeds.
constexpr std::string_view kKeepAlias = R"sql(
    INSERT INTO agent_slug_aliases (slug, agent_id) VALUES ($1, $2)
    ON CONFLICT (slug) DO UPDATE SET agent_id = EXCLUDED.agent_id)sql";

bool handle_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string handle_key(std::string_view handle) {
    std::string key;
    for (char c : handle)
        if (handle_char(c)) key += c;
    return key;
}

}  // namespace

std::optional<std::string> normalize_handle(std::string_view requested) {
    // Lowering first lets a character whose lower case is ASCII (the Kelvin sign) through.
    auto handle = core::text::lower(core::text::trim(requested));
    if (handle.empty() || handle.size() > kMaxHandleBytes) return std::nullopt;
    std::size_t piece = 0;
    for (std::size_t i = 0; i <= handle.size(); ++i) {
        if (i == handle.size() || handle[i] == '-') {
            if (piece == 0) return std::nullopt;
            piece = 0;
        } else if (handle_char(handle[i])) {
            ++piece;
        } else {
            return std::nullopt;
        }
    }
    return handle;
}

bool handle_collision(const Error& error) {
    return error.sqlstate() == core::db::kUniqueViolation &&
           (error.constraint() == "agent_profiles_slug_key" || error.constraint() == "agent_handle_taken");
}

Result<bool> slug_taken_in(Session& s, std::string_view handle) { return s.query_scalar<bool>(kSlugTaken, handle); }

std::string slugify(std::string_view name) {
    // Every byte of a character outside a-z and 0-9 asks for a dash; runs collapse to one.
    std::string handle;
    for (char c : core::text::lower(name)) {
        if (handle_char(c)) handle += c;
        else if (!handle.empty() && handle.back() != '-') handle += '-';
    }
    while (!handle.empty() && handle.back() == '-') handle.pop_back();
    if (handle.empty()) return "agent";
    return handle;
}

Result<std::string> free_handle_in(Session& s, std::string_view base) {
    std::string candidate(base);
    for (int n = 2; NUBO_TRY(slug_taken_in(s, candidate)); ++n) candidate = std::string(base) + "-" + std::to_string(n);
    return candidate;
}

RenameHandleError RenameHandleError::taken(std::string handle) {
    RenameHandleError e(Kind::taken);
    e.handle_ = std::move(handle);
    return e;
}

RenameHandleError::RenameHandleError(Error cause) : kind_(Kind::other), cause_(std::move(cause)) {}

std::string RenameHandleError::text() const {
    switch (kind_) {
        case Kind::invalid: return std::string(kInvalidText);
        case Kind::taken: return "@" + handle_ + " is taken";
        case Kind::not_found: return std::string(kNotFoundText);
        case Kind::other: break;
    }
    return std::string(kStoreFailureText);
}

Result<RenameResult> rename_handle_in(Session& s, const Uuid& agent, std::string_view requested) {
    auto handle = normalize_handle(requested);
    if (!handle) return RenameResult(std::unexpect, RenameHandleError::invalid());
    auto current = NUBO_TRY(s.query_opt(kLockAgent, agent));
    if (!current) return RenameResult(std::unexpect, RenameHandleError::not_found());
    auto previous = current->get<std::string>("slug");
    if (core::text::lower_ascii(previous) == core::text::lower_ascii(*handle)) return RenameResult(Renamed{});

    auto key = handle_key(*handle);
    if (std::ranges::find(kReservedKeys, key) != kReservedKeys.end() ||
        NUBO_TRY(s.query_scalar<bool>(kKeyHeld, key, agent)))
        return RenameResult(std::unexpect, RenameHandleError::taken(*handle));

    // A creation or rename that won the race since the check fails the update; that too is "taken".
    auto set = core::db::in_savepoint(s, [&] { return s.exec(kSetHandle, agent, *handle); });
    if (!set) {
        if (handle_collision(set.error())) return RenameResult(std::unexpect, RenameHandleError::taken(*handle));
        return std::unexpected(std::move(set).error());
    }
    NUBO_TRY(s.exec(kDropOwnAlias, agent, *handle));
    NUBO_TRY(s.exec(kKeepAlias, previous, agent));
    return RenameResult(std::pair(std::move(previous), std::move(*handle)));
}

RenameResult rename_outcome(Result<RenameResult> stored) {
    if (!stored) return std::unexpected(RenameHandleError(std::move(stored).error()));
    return std::move(*stored);
}

}  // namespace nubo::roster
