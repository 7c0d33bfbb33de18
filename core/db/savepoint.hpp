#pragma once
// A part of an open transaction that may fail without failing the transaction: when the part
// returns an error (a statement in it failed, or it refused), its writes are undone and the
// transaction goes on.
#include "core/db/session.hpp"
#include "core/error.hpp"

#include <type_traits>
#include <utility>

namespace nubo::core::db {

// Runs fn() -> Result<T> inside a savepoint of the transaction open on `s`. Savepoints nest; each
// rollback undoes only its own part.
template <class F>
std::invoke_result_t<F&> in_savepoint(Session& s, F&& fn) {
    using R = std::invoke_result_t<F&>;
    static_assert(detail::is_result<R>::value, "the function must return a nubo::Result");
    if (auto begun = s.exec("SAVEPOINT nubo_part"); !begun) return R(std::unexpect, std::move(begun).error());
    R r = fn();
    if (!r) {
        // Should the undoing fail, the transaction stays failed and its commit says so.
        if (s.exec("ROLLBACK TO SAVEPOINT nubo_part")) (void)s.exec("RELEASE SAVEPOINT nubo_part");
        return r;
    }
    if (auto released = s.exec("RELEASE SAVEPOINT nubo_part"); !released)
        return R(std::unexpect, std::move(released).error());
    return r;
}

}  // namespace nubo::core::db
