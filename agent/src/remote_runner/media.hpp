#pragma once
// Tool calls that deal in files on the device: local files named by show_media and canvas calls
// are uploaded through the job's lease and replaced by their upload ids, and get_upload is
// answered on the device by saving the upload into the job's media folder. Every refusal is a
// tool result marked as an error, so the agent reads why.
#include "agent/src/remote_runner/api.hpp"

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::remote_runner::media {

inline constexpr std::size_t kShowLimit = 8;
inline constexpr std::size_t kPlaceLimit = 24;
inline constexpr std::size_t kFileLimit = 26'214'400;

// The job a call came from: its lease, its tool token, its work folder then its media folder.
struct Relay {
    const RunnerApi& api;
    Uuid lease;
    std::string token;
    std::vector<std::filesystem::path> folders;
};

// A file opened once beneath one of the job's folders, and its canonical path.
struct Resolved {
    int fd = -1;
    std::filesystem::path path;
    Resolved() = default;
    Resolved(int f, std::filesystem::path p) : fd(f), path(std::move(p)) {}
    Resolved(Resolved&& other) noexcept : fd(std::exchange(other.fd, -1)), path(std::move(other.path)) {}
    Resolved& operator=(Resolved&&) = delete;
    ~Resolved();
};

nlohmann::json answer(const nlohmann::json& request, std::string text);
nlohmann::json refusal(const nlohmann::json& request, std::string text);

bool wants_upload(const nlohmann::json& request);
bool wants_files(const nlohmann::json& request);
bool item_files(const nlohmann::json& request);
Result<Uuid> upload_id(const nlohmann::json& request);

// The file a path names, when it lies in one of the folders and is a regular file of at most
// 25 MB; the message otherwise.
Result<Resolved> resolve(std::string_view text, const std::vector<std::filesystem::path>& folders);
// Uploads the opened file; the new upload's id or the message.
core::Task<Result<std::string>> upload(const Relay& relay, const Resolved& file);

// The call with its local files uploaded, or the refusal text.
core::Task<Result<nlohmann::json>> upload_files(const Relay& relay, nlohmann::json request);
core::Task<Result<nlohmann::json>> upload_item_files(const Relay& relay, nlohmann::json request);
// The answer to a get_upload call, or the refusal text.
core::Task<Result<std::string>> save_upload(const Relay& relay, const nlohmann::json& request);

// The answer the device gives itself (get_upload, or a refused file call); the request is
// rewritten in place when its files were uploaded and it goes on to the server.
core::Task<std::optional<nlohmann::json>> answer_on_device(const Relay& relay, nlohmann::json& request);

// Deletes the folder's regular files modified more than a day ago; errors are ignored.
void prune(const std::filesystem::path& folder);

}  // namespace nubo::remote_runner::media
