#pragma once
// A job's updates on disk before they go to the server: one JSON line per update in
// "<lease>.jsonl" under the runner's outbox folder, and in "<lease>.sent" how many leading lines
// the server has taken. A restarted runner sends the lines after the mark again.
//
// The journals hold events and completions before the server redacts them, so the folder is
// made owner-only and every file in it owner-read-write from the moment it is created.
#include "shared/src/runners/completion.hpp"
#include "shared/src/runners/events.hpp"

#include "core/uuid.hpp"

#include <cstdint>
#include <string>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::remote_runner::outbox {

inline constexpr std::string_view kLogTarget = "nubo_agent::remote_runner::outbox";
// A journal this long takes no more events but usage and the completion.
inline constexpr std::uint64_t kFullBytes = 16 * 1024 * 1024;

// One line: {"type":"events","events":[...]} or {"type":"completion","completion":{...}}.
struct Entry {
    std::variant<std::vector<runners::RunnerEvent>, runners::RunnerCompletion> body;

    bool is_completion() const { return body.index() == 1; }
    // The one event of an events line that holds exactly one.
    const runners::RunnerEvent* single_event() const;

    static Entry read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
};

using Queue = std::deque<std::pair<std::uint64_t, Entry>>;

// A mark file's number: digits with blanks around and one "+" allowed; anything else is 0.
std::uint64_t parse_mark(std::string_view text);

// Makes the outbox folder (owner-only when it makes it).
Result<void> create_outbox_dir(const std::filesystem::path& dir);

class Journal {
public:
    Journal(const std::filesystem::path& dir, const Uuid& lease);
    Journal(Journal&& o) noexcept;
    Journal& operator=(Journal&&) = delete;
    ~Journal();

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& mark_path() const { return mark_path_; }
    bool full() const { return bytes_ >= kFullBytes; }

    // The entry's line without its newline (texts that are not UTF-8 get U+FFFD); empty, with a
    // warning, for an event that cannot be encoded. A completion that cannot be encoded becomes a
    // failure completion in `entry`, so that the job still ends on the server.
    static std::string encode(Entry& entry);
    // Writes the entry as one line (a completion synced to disk) and gives its line number; none
    // when it could not be encoded. A file that cannot be opened or written keeps the update in
    // memory only, under its number.
    std::optional<std::uint64_t> append(Entry& entry);
    // Records that lines before `next` are taken, replacing the mark through a renamed file.
    void mark_sent(std::uint64_t next);
    // Closes and deletes both files, errors ignored.
    void remove();

    // Reads a journal left by an earlier run: the lines from the mark on, counting every line.
    // None when the journal exists but cannot be read: it holds updates the server never took.
    std::optional<Queue> reopen();

private:
    std::filesystem::path path_;
    std::filesystem::path mark_path_;
    int fd_ = -1;
    std::uint64_t lines_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace nubo::remote_runner::outbox
