#include "agent/src/remote_runner/outbox/journal.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/env.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace nubo::remote_runner::outbox {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

std::string os_error() { return std::strerror(errno); }

// Creates or opens for appending, owner-only from the start and never through a link. A new
// journal's folder entry is synced, so a crash right after cannot lose the file itself.
int open_append(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return fd;
    if (int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return fd;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

const runners::RunnerEvent* Entry::single_event() const {
    const auto* events = std::get_if<0>(&body);
    return events && events->size() == 1 ? &events->front() : nullptr;
}

Entry Entry::read_json(core::json::Reader& r) {
    auto type = r.required<std::string>("type");
    if (type == "events") return Entry{r.required<std::vector<runners::RunnerEvent>>("events")};
    if (type == "completion") return Entry{r.required<runners::RunnerCompletion>("completion")};
    if (r.ok()) r.fail("type", "must be \"events\" or \"completion\"");
    return Entry{};
}

void Entry::write_json(core::json::ObjectWriter& w) const {
    if (const auto* events = std::get_if<0>(&body)) w.field("type", std::string("events")).field("events", *events);
    else w.field("type", std::string("completion")).field("completion", std::get<1>(body));
}

std::uint64_t parse_mark(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string_view::npos) return 0;
    auto end = text.find_last_not_of(" \t\r\n\v\f");
    text = text.substr(begin, end - begin + 1);
    if (text.starts_with('+')) text.remove_prefix(1);
    return core::env::parse_uint(text).value_or(0);
}

Result<void> create_outbox_dir(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) return fail(Error::os(ec.message(), ec.value()).add_context("could not create " + dir.string()));
    if (::mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
        return fail(Error::os(os_error(), errno).add_context("could not create " + dir.string()));
    }
    return {};
}

Journal::Journal(const fs::path& dir, const Uuid& lease)
    : path_(dir / (core::to_string(lease) + ".jsonl")), mark_path_(dir / (core::to_string(lease) + ".sent")) {}

Journal::Journal(Journal&& o) noexcept
    : path_(std::move(o.path_)), mark_path_(std::move(o.mark_path_)), fd_(std::exchange(o.fd_, -1)),
      lines_(o.lines_), bytes_(o.bytes_) {}

Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);
}

std::string Journal::encode(Entry& entry) {
    try {
        return core::json::to_text(entry);
    } catch (const std::exception& e) {
        core::log::warn(kLogTarget, "Could not encode a runner update for the outbox", {{"error", e.what()}});
        const auto* completion = std::get_if<1>(&entry.body);
        if (!completion) return {};
        // A completion must still end the job on the server: the failure takes its place.
        runners::RunnerCompletion failure;
        failure.exit_code = 1;
        failure.error = std::string("could not encode the job's completion: ") + e.what();
        failure.workspace_key = completion->workspace_key;
        entry = Entry{std::move(failure)};
        return core::json::to_text(entry);
    }
}

std::optional<std::uint64_t> Journal::append(Entry& entry) {
    auto line = encode(entry);
    if (line.empty()) return std::nullopt;
    line += '\n';
    if (fd_ < 0) {
        fd_ = open_append(path_);
        if (fd_ < 0) {
            core::log::warn(kLogTarget, "Could not open the runner outbox, keeping updates in memory",
                            {{"error", os_error()}, {"path", path_.string()}});
        }
    }
    // One write per line and no buffer of ours: what is journalled survives the process being killed.
    if (fd_ >= 0) {
        if (!write_all(fd_, line)) {
            core::log::warn(kLogTarget, "Could not write to the runner outbox, keeping updates in memory",
                            {{"error", os_error()}});
        } else if (entry.is_completion()) {
            ::fsync(fd_);
        }
    }
    auto number = lines_++;
    bytes_ += line.size();
    return number;
}

void Journal::mark_sent(std::uint64_t next) {
    std::error_code ec;
    if (fd_ < 0 && !fs::exists(path_, ec)) return;
    auto temp = mark_path_;
    temp += ".tmp";
    auto text = std::to_string(next);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    bool ok = fd >= 0 && write_all(fd, text);
    if (fd >= 0) ::close(fd);
    if (ok) ok = ::rename(temp.c_str(), mark_path_.c_str()) == 0;
    if (!ok) {
        core::log::debug(kLogTarget, "Could not record outbox progress", {{"error", os_error()}});
        ::unlink(temp.c_str());
    }
}

void Journal::remove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    std::error_code ec;
    fs::remove(path_, ec);
    fs::remove(mark_path_, ec);
}

std::optional<Queue> Journal::reopen() {
    std::uint64_t mark = 0;
    if (std::ifstream in{mark_path_}) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        mark = parse_mark(text);
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!fs::exists(path_, ec)) return Queue{};
        return std::nullopt;
    }
    Queue queue;
    std::string line;
    while (std::getline(in, line)) {
        auto number = lines_++;
        bytes_ += line.size() + 1;
        if (number < mark) continue;
        auto entry = core::json::read<Entry>(line);
        if (!entry) {
            core::log::debug(kLogTarget, "Skipped an unreadable outbox line", {{"error", entry.error().message()}});
            continue;
        }
        queue.emplace_back(number, std::move(*entry));
    }
    return queue;
}

}  // namespace nubo::remote_runner::outbox
