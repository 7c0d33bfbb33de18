#pragma once
// Agent handles: the short names agents are mentioned by. They are unique across the world by
// their key (lower case, letters and digits only), a former handle stays reserved for its agent,
// and the database's triggers guard both; these give people an early, worded answer.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nubo::core::db {
class Session;
}

namespace nubo::roster {

// The stored form of a requested handle: trimmed, lower-cased by the Unicode rules, 1 to 64
// bytes of groups of a-z and 0-9 joined by single dashes. None when the request breaks the rule.
std::optional<std::string> normalize_handle(std::string_view requested);

// Whether a database error is the handle-uniqueness violation (the unique index on slug, or the
// handle trigger's "agent_handle_taken").
bool handle_collision(const Error& error);

// Whether any agent holds a handle or former handle with the same key.
Result<bool> slug_taken_in(core::db::Session& s, std::string_view handle);

// The handle a name gives: lower-cased, a-z and 0-9 kept, every run of other characters one "-"
// between them; "agent" when nothing is left. No length limit.
std::string slugify(std::string_view name);
// The first of `base`, `base`-2, `base`-3, ... that slug_taken_in finds free. Two callers may
// both get one handle; the insert's handle guard then refuses the second.
Result<std::string> free_handle_in(core::db::Session& s, std::string_view base);

class RenameHandleError {
public:
    enum class Kind { invalid, taken, not_found, other };

    static RenameHandleError invalid() { return RenameHandleError(Kind::invalid); }
    static RenameHandleError taken(std::string handle);
    static RenameHandleError not_found() { return RenameHandleError(Kind::not_found); }
    // A failure of the store: its words stay in the cause, for the log; people get a fixed sentence.
    explicit RenameHandleError(Error cause);

    Kind kind() const { return kind_; }
    const std::optional<Error>& cause() const { return cause_; }
    // What callers put into messages and answers.
    std::string text() const;

    bool operator==(const RenameHandleError&) const = default;

private:
    explicit RenameHandleError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string handle_;
    std::optional<Error> cause_;
};

// (previous handle, new handle); none when the agent already had it and nothing was written.
using Renamed = std::optional<std::pair<std::string, std::string>>;
using RenameResult = std::expected<Renamed, RenameHandleError>;

// Gives the agent the new handle and keeps the previous one as its alias. The outer error is a
// failure of the store, which rolls the transaction back; RenameHandleError{error} turns it into
// the refusal callers pass on (rename_outcome does that).
Result<RenameResult> rename_handle_in(core::db::Session& s, const Uuid& agent, std::string_view requested);
RenameResult rename_outcome(Result<RenameResult> stored);

}  // namespace nubo::roster
