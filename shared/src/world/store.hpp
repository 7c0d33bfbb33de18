#pragma once
// WorldStore: the handle through which both programs read and change the world. It keeps no state
// of its own; every operation is one transaction on the shared pool.
#include "core/db/pool.hpp"

namespace nubo::world {

class WorldStore {
public:
    explicit WorldStore(core::db::Pool pool) : pool_(std::move(pool)) {}
    const core::db::Pool& pool() const { return pool_; }

private:
    core::db::Pool pool_;
};

}  // namespace nubo::world
