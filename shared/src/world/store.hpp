#pragma once
// WorldStore: the handle through which both programs reach the world's database. It holds the
// pool and runs store operations; it is never edited when an operation is added.
//
// A store operation is a free function of its domain, synchronous, taking the session it runs in
// first: `Result<T> name_in(core::db::Session& s, ...)`, with its SQL in named constants beside
// it. Operations compose by passing the session on, so a change and the events it appends commit
// together. Store operations check no access rights: their callers do.
//
//   auto seq = co_await store.transact(events::emit_in, event, inbox);
//
// The arguments are copied into the coroutine before the transaction starts. g++ 12 destroys a
// braced temporary or a lambda that captures by value twice when it stands inside a co_await
// expression: build such arguments as named locals first.
#include "core/db/pool.hpp"

#include <functional>
#include <type_traits>
#include <utility>

namespace nubo::world {

class WorldStore {
public:
    explicit WorldStore(core::db::Pool pool) : pool_(std::move(pool)) {}
    const core::db::Pool& pool() const { return pool_; }

    // Runs fn(tx, args...) in one transaction on the blocking pool: commits when it returns a
    // value, rolls back when it returns an error or throws.
    template <class F, class... A>
    core::Task<std::invoke_result_t<F&, core::db::Tx&, A&...>> transact(F fn, A... args) const {
        co_return co_await pool_.transact([&](core::db::Tx& tx) { return std::invoke(fn, tx, args...); });
    }

private:
    core::db::Pool pool_;
};

}  // namespace nubo::world
