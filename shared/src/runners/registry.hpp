#pragma once
// The registry of devices: a person's devices as listed, one device read, registered, changed and
// revoked, a device proved by its token, and the device an agent is placed on. A listing reports
// the status a silent device has: one stored "online" but silent for more than 75 seconds reads
// "offline". Only one's own devices are ever found: another person's device reads as missing.
#include "core/crypto/bytes.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/runner_view.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::runners {

// The body of a registration.
struct CreateRunner {
    std::string name;
    std::string platform = std::string(default_platform());

    static CreateRunner read_json(core::json::Reader& r);
};

// The body of a change; what is left out (or null) stays as it is.
struct UpdateRunner {
    std::optional<std::string> name{};
    std::optional<bool> paused{};  // true pauses the device, false resumes it ("offline" until it beats)
    std::optional<bool> screen_access{};
    std::optional<bool> app_control{};

    static UpdateRunner read_json(core::json::Reader& r);
};

// The answer to a registration: the only place the device's token is ever shown.
struct RunnerRegistration {
    RunnerView runner;
    std::string token;

    void write_json(core::json::ObjectWriter& w) const;
};

// A device changed: its view with the status as stored, and the runs a pause failed.
struct RunnerChange {
    std::optional<RunnerView> runner;  // none: not the owner's, revoked, or no such device
    std::vector<Uuid> failed_runs;
};

// A revocation: refused, or done with the runs it failed.
struct Revocation {
    enum class Outcome { revoked, not_found, in_use };
    Outcome outcome = Outcome::not_found;
    std::vector<Uuid> failed_runs;
};

// The longest name and platform of a device, in characters once trimmed.
inline constexpr std::size_t kMaxRunnerName = 80;
inline constexpr std::size_t kMaxPlatform = 40;

// The errors of the runs a pause or a revocation ends.
inline constexpr std::string_view kRunnerPaused = "runner was paused";
inline constexpr std::string_view kRunnerRevoked = "runner was revoked";

// The owner's devices that are not revoked, oldest first; others' devices shared with the owner's
// organisation are not among them.
Result<std::vector<RunnerView>> list_runners_in(core::db::Session& s, const Uuid& owner);

// One of the owner's devices that is not revoked, with its reported status.
Result<std::optional<RunnerView>> get_live_in(core::db::Session& s, const Uuid& owner, const Uuid& id);

// Registers a device of the owner under its token's digest; registrations of one person are
// serialised. The name (1 to 80 characters) and platform (1 to 40) are trimmed and checked first.
Result<RunnerView> register_runner_in(core::db::Session& s, const Uuid& owner, std::string_view name,
                                      std::string_view platform, const core::crypto::Bytes& token_hash);

// Changes one of the owner's devices. Pausing it also cancels the leases of its running work,
// fails those runs with kRunnerPaused and puts their inbox items back (failed after 3 attempts):
// all of it together with the pause, or none of it. The caller hands the failed runs on to be
// settled. A name is trimmed and must keep 1 to 80 characters.
Result<RunnerChange> update_runner_in(core::db::Session& s, const Uuid& owner, const Uuid& id,
                                      const UpdateRunner& change);

// Revokes one of the owner's devices, unless an agent is placed on it: cancels the leases of its
// running work, fails every run running on it with kRunnerRevoked and puts their inbox items back.
Result<Revocation> revoke_runner_in(core::db::Session& s, const Uuid& owner, const Uuid& id);

// The device whose token has this digest (and this id, when one is given), unless it is revoked or
// its owner is disabled or neither a writer nor an administrator. Its status is the stored one; a
// paused device is found.
Result<std::optional<RunnerView>> authenticate_in(core::db::Session& s, const std::optional<Uuid>& id,
                                                  const core::crypto::Bytes& token_hash);

// The device the agent is placed on, only when the agent and the device are both the user's and
// the device is not revoked. Its screen_access and app_control read false.
Result<std::optional<RunnerView>> agent_runner_in(core::db::Session& s, const Uuid& agent, const Uuid& user);

// The owner's Macs among list_runners_in, in its order.
Result<std::vector<RunnerView>> owner_macs_in(core::db::Session& s, const Uuid& owner);

// A shared folder of a device, with the device.
struct FolderDevice {
    RunnerView device{};
    std::string folder_name{};
};
// The first of the owner's Macs (oldest first) whose capabilities list the folder, whatever its
// status.
Result<std::optional<FolderDevice>> folder_device_in(core::db::Session& s, const Uuid& owner, const Uuid& folder);

// Whether the agent is on a device and has an active main session on another back-end than
// `backend`: changing to it then hands the main conversation over.
Result<bool> backend_change_requires_handoff_in(core::db::Session& s, const Uuid& agent, std::string_view backend);

}  // namespace nubo::runners
