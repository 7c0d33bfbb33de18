#pragma once
// What a job's work carries down to every child it starts: the job user it runs as, the session
// whose private temporary folder its children write to, and the sink that records the children.
// It is passed down explicitly, so work that a job hands to another task keeps it, and work
// outside any job has none of it.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nubo::cli {

// One uid of the job user pool, leased for one job and everything that runs for it. The uid goes
// back to the pool when the last handle lets go.
class JobUid {
public:
    std::uint32_t uid() const { return lease_->uid; }
    std::uint32_t gid() const { return lease_->gid; }

    // Appends first .. end-1 to the pool of free uids.
    static void fill(std::uint32_t first, std::uint32_t end);
    // The number of free uids; the largest number when no job user is configured.
    static std::uint64_t free();
    // Leases the uid returned last (or else the last filled): ends every process still running
    // as it, and with a job group configured resets its slot folder and hands it the shared CLI
    // state. None when no uid is free; an error (the uid back in the pool) when that fails.
    static core::Task<Result<std::optional<JobUid>>> take();

private:
    struct Lease {
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        ~Lease();
    };
    explicit JobUid(std::shared_ptr<const Lease> lease) : lease_(std::move(lease)) {}
    std::shared_ptr<const Lease> lease_;
};

// A child the job started, with its start in microseconds since the Unix epoch as the system
// reports it; none when the system did not answer for that pid.
struct SpawnRecord {
    std::uint32_t pid = 0;
    std::optional<std::uint64_t> start_us;
    bool operator==(const SpawnRecord&) const = default;
};

// The children of one run or job, in the order they were started; shared by the run and its
// owner, who reads it afterwards.
struct SpawnRecords {
    std::mutex mutex;  // guards records
    std::vector<SpawnRecord> records;
};
using SpawnSink = std::shared_ptr<SpawnRecords>;

inline SpawnSink new_spawn_sink() { return std::make_shared<SpawnRecords>(); }
// A copy of the records so far.
std::vector<SpawnRecord> recorded(const SpawnSink& sink);

struct JobContext {
    std::optional<JobUid> uid;
    // Set for the quick and direct jobs of a session: their children share its private folder.
    std::optional<Uuid> session_temp;
    SpawnSink spawn_sink;
};

}  // namespace nubo::cli
