#pragma once
// WorldStore: the handle through which both programs read and change the world. It keeps no state
// of its own; every operation is one transaction on the shared pool. A change also has a
// synchronous form taking a Tx& (emit_in beside emit), declared in its domain's header, so that
// several changes compose inside one transaction.
#include "core/db/pool.hpp"

#include <cstdint>
#include <optional>

namespace nubo::world {

struct NewEvent;
struct InboxRequest;

class WorldStore {
public:
    explicit WorldStore(core::db::Pool pool) : pool_(std::move(pool)) {}
    const core::db::Pool& pool() const { return pool_; }

    // Appends an event, and the inbox item that points at it when one is asked for (emit.hpp).
    core::Task<Result<std::int64_t>> emit(NewEvent event, std::optional<InboxRequest> inbox) const;

private:
    core::db::Pool pool_;
};

}  // namespace nubo::world
