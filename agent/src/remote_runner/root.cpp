#include "agent/src/remote_runner/root.hpp"

#include "agent/src/remote_runner/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nubo::remote_runner {

namespace fs = std::filesystem;

namespace {

Error os_error(const std::string& what) { return Error::os(std::strerror(errno), errno).add_context(what); }

}  // namespace

Result<void> prepare_root(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(Error::os(ec.message(), ec.value()).add_context("could not create " + root.string()));
    const std::pair<const char*, bool> folders[] = {{"repos", true},  {"workspaces", true},   {"leases", false},
                                                    {"omp", false},   {"omp/sessions", true}, {"skills", false},
                                                    {"uploads", false}, {"tmp", false}};
    fs::path tmp;
    for (const auto& [name, shared] : folders) {
        auto made = secure_create_dir(root, name, shared ? DirAccess::job_group : DirAccess::plain);
        if (!made) return fail(std::move(made.error()));
        tmp = *made;
    }
    if (::chmod(tmp.c_str(), 0711) != 0) return fail(os_error("could not set the mode of " + tmp.string()));
    return {};
}

}  // namespace nubo::remote_runner
