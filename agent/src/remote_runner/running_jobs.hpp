#pragma once
// The runner's table of running jobs: lease id to the job's workspace key. The poll loop adds an
// entry when it starts a job, the job's task removes it; everyone else only counts or lists.
#include "core/uuid.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace nubo::remote_runner {

class RunningJobs {
public:
    void add(const Uuid& lease, std::string workspace_key) {
        std::lock_guard g(mutex_);
        jobs_[lease] = std::move(workspace_key);
    }
    void remove(const Uuid& lease) {
        std::lock_guard g(mutex_);
        jobs_.erase(lease);
    }
    std::size_t count() const {
        std::lock_guard g(mutex_);
        return jobs_.size();
    }
    bool empty() const { return count() == 0; }
    // Empties the table and gives what it held, in ascending order of the ids.
    std::map<Uuid, std::string> take_all() {
        std::lock_guard g(mutex_);
        return std::exchange(jobs_, {});
    }
    // In ascending order of the ids.
    std::vector<Uuid> leases() const {
        std::lock_guard g(mutex_);
        std::vector<Uuid> out;
        out.reserve(jobs_.size());
        for (const auto& [lease, key] : jobs_) out.push_back(lease);
        return out;
    }

private:
    mutable std::mutex mutex_;  // guards jobs_, held for one map operation at a time
    std::map<Uuid, std::string> jobs_;
};

using SharedRunningJobs = std::shared_ptr<RunningJobs>;

}  // namespace nubo::remote_runner
