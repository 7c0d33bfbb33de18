#include "api/src/startup/repairs.hpp"

#include "core/log/log.hpp"
#include "shared/src/environment/sealing.hpp"
#include "shared/src/repairs/repairs.hpp"
#include "shared/src/world/store.hpp"

namespace nubo::startup {

namespace {

constexpr const char* kTarget = "nubo_api";

}  // namespace

core::Task<void> run_repairs(const world::WorldStore& store) {
    if (environment::rotating()) {
        auto rotation = co_await repairs::rotate_environment_key(store);
        if (rotation) {
            core::log::info(kTarget, "Re-encrypted stored keys with the current WORLD_SECRETS_KEY",
                            {{"rotated", rotation->rotated},
                             {"current", rotation->current},
                             {"unreadable", rotation->unreadable}});
        } else {
            core::log::error(kTarget, "Key rotation failed", {{"error", rotation.error().what()}});
        }
    }

    if (environment::configured()) {
        auto made = co_await repairs::ensure_feed_secrets(store);
        if (!made) {
            core::log::error(kTarget, "Could not give webhook feeds their secrets", {{"error", made.error().what()}});
        } else if (*made > 0) {
            core::log::info(kTarget, "Gave webhook feeds without a secret a new one", {{"made", *made}});
        }
    }

    auto requeued = co_await store.transact(repairs::resume_disk_stranded_in);
    if (!requeued) {
        core::log::error(kTarget, "Could not requeue runs that failed on a full disk",
                         {{"error", requeued.error().what()}});
    } else if (*requeued > 0) {
        core::log::info(kTarget, "Put runs that failed on a full disk back in the queue to wait for space",
                        {{"count", *requeued}});
    }
}

}  // namespace nubo::startup
