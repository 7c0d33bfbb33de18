#include "agent/src/remote_runner/media.hpp"

#include "core/crypto/encoding.hpp"
#include "core/crypto/random.hpp"
#include "core/http/params.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include "shared/src/media/media.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nubo::remote_runner::media {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::chrono::seconds kPruneAge{86'400};
constexpr std::string_view kOutside = "{} is outside your work folder and the folder the browser and screen tools save to";
constexpr std::string_view kNoMediaFolder =
    "this job has no media folder to save into: get_upload works only in quests on your owner's own device, not on "
    "cloud runners";

// The value at a JSON pointer, or null.
const json& at(const json& request, const char* pointer) {
    static const json kNull;
    auto p = json::json_pointer(pointer);
    return request.is_object() && request.contains(p) ? request.at(p) : kNull;
}

bool is_call_of(const json& request, std::string_view tool) {
    const auto& method = at(request, "/method");
    const auto& name = at(request, "/params/name");
    return method.is_string() && method.get_ref<const std::string&>() == "tools/call" && name.is_string() &&
           name.get_ref<const std::string&>() == tool;
}

json result(const json& request, std::string text, bool is_error) {
    json id = request.is_object() && request.contains("id") ? request["id"] : json();
    json out{{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})}};
    if (is_error) out["isError"] = true;
    return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(out)}};
}

bool has_file(const json& item) { return item.is_object() && item.contains("file"); }

std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

core::http::ClientRequest lease_request(const Relay& relay, std::string method, std::string url) {
    core::http::ClientRequest request(std::move(method), std::move(url));
    request.connect_timeout = kConnectTimeout;
    request.timeout = std::chrono::seconds(120);
    request.headers.emplace_back("Authorization", "RunnerMcp " + relay.token);
    return request;
}

// The `message` of a JSON answer, or the fallback.
std::string message_of(const std::string& body, std::string_view fallback) {
    auto doc = json::parse(body, nullptr, false);
    if (doc.is_object())
        if (auto m = doc.find("message"); m != doc.end() && m->is_string()) return m->get<std::string>();
    return std::string(fallback);
}

int open_beneath(int dir, const fs::path& relative) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
}

Result<std::string> read_all(int fd, const fs::path& path) {
    std::string bytes;
    char chunk[65536];
    for (off_t offset = 0;;) {
        auto n = ::pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(path.string() + " cannot be read");
        if (n == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
        offset += n;
        if (bytes.size() > kFileLimit) return fail(path.string() + " cannot be read");
    }
}

// Writes the bytes under a temporary name in the folder and renames it over `name`, so a reader
// never sees half a file and a link planted under the name is replaced, not followed.
Result<void> replace_file(const fs::path& folder, const std::string& name, std::string_view bytes) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) return fail(Error::os(folder.string(), errno));
    auto close_dir = [dir] { ::close(dir); };
    auto random = core::crypto::random_bytes(8);
    if (!random) {
        close_dir();
        return fail(std::move(random.error()));
    }
    auto temp = "." + name + "." + core::crypto::to_hex(*random) + ".tmp";
    int file = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (file < 0) {
        int e = errno;
        close_dir();
        return fail(Error::os(folder.string(), e));
    }
    int error = 0;
    for (std::size_t done = 0; done < bytes.size() && !error;) {
        auto n = ::write(file, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        else if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (::close(file) != 0 && !error) error = errno;
    if (!error && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) error = errno;
    if (error) ::unlinkat(dir, temp.c_str(), 0);
    close_dir();
    if (error) return fail(Error::os((folder / name).string(), error));
    return {};
}

}  // namespace

Resolved::~Resolved() {
    if (fd >= 0) ::close(fd);
}

json answer(const json& request, std::string text) { return result(request, std::move(text), false); }
json refusal(const json& request, std::string text) { return result(request, std::move(text), true); }

bool wants_upload(const json& request) { return is_call_of(request, "get_upload"); }

bool item_files(const json& request) {
    const auto& items = at(request, "/params/arguments/items");
    if (!items.is_array()) return false;
    for (const auto& item : items)
        if (item.is_object())
            if (auto f = item.find("file"); f != item.end() && f->is_string() && !core::text::trim(f->get_ref<const std::string&>()).empty())
                return true;
    return false;
}

bool wants_files(const json& request) {
    if (is_call_of(request, "show_media")) {
        const auto& files = at(request, "/params/arguments/files");
        return files.is_array() && !files.empty();
    }
    return (is_call_of(request, "canvas_add_items") || is_call_of(request, "create_canvas")) && item_files(request);
}

Result<Uuid> upload_id(const json& request) {
    auto text = std::string(core::text::trim(text_of(at(request, "/params/arguments/upload_id"))));
    std::string_view rest = text;
    while (rest.starts_with("upload:")) rest.remove_prefix(7);
    if (auto id = core::parse_uuid(rest)) return *id;
    return fail(core::json::quoted(text) + " is not an upload id");
}

Result<Resolved> resolve(std::string_view text, const std::vector<fs::path>& folders) {
    auto written = std::string(core::text::trim(text));
    fs::path path(written);
    if (path.is_relative()) {
        if (folders.empty()) return fail("this job has no work folder");
        path = folders.front() / path;
    }
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (ec) return fail(written + " does not exist");
    for (const auto& folder : folders) {
        auto root = fs::canonical(folder, ec);
        if (ec) continue;
        auto relative = canonical.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") continue;
        int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;
        Resolved file(open_beneath(dir, relative), canonical);
        ::close(dir);
        // A link swapped in after the canonical walk is not followed out of the folder.
        if (file.fd < 0) {
            if (errno == EXDEV || errno == ELOOP) break;
            return fail(written + " cannot be read");
        }
        struct stat st {};
        if (::fstat(file.fd, &st) != 0) return fail(written + " cannot be read");
        if (!S_ISREG(st.st_mode)) return fail(written + " is not a file");
        if (static_cast<std::uint64_t>(st.st_size) > kFileLimit)
            return fail(fmt::format("{} is larger than {} MB", written, kFileLimit / 1'048'576));
        return file;
    }
    return fail(fmt::format(fmt::runtime(kOutside), written));
}

core::Task<Result<std::string>> upload(const Relay& relay, const Resolved& file) {
    auto bytes = co_await core::blocking([&] { return read_all(file.fd, file.path); });
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    if (auto vetted = ::nubo::media::checked(*bytes); !vetted)
        co_return fail(fmt::format("{}: {}", file.path.string(), vetted.error().what()));
    auto last = file.path.filename().string();
    auto name = core::valid_utf8(last) ? last : std::string();
    auto packed = gzip(*bytes);
    if (!packed) co_return std::unexpected(std::move(packed.error()));
    auto request = lease_request(relay, "POST",
                                 relay.api.lease_url(relay.lease, "/media") + "?name=" + core::http::percent_encode(name));
    request.headers.emplace_back("Content-Type", "application/octet-stream");
    request.headers.emplace_back("Content-Encoding", "gzip");
    request.body = std::move(*packed);
    auto sent = co_await relay.api.client().fetch(std::move(request));
    if (!sent) co_return fail(fmt::format("could not upload {}: {}", name, sent.error().what()));
    if (sent->status < 200 || sent->status > 299)
        co_return fail(fmt::format("{}: {}", name, message_of(sent->body, "the upload was refused")));
    auto doc = json::parse(sent->body, nullptr, false);
    if (doc.is_object())
        if (auto id = doc.find("id"); id != doc.end() && id->is_string()) co_return id->get<std::string>();
    co_return fail(fmt::format("{}: the upload gave no id", name));
}

core::Task<Result<json>> upload_files(const Relay& relay, json request) {
    std::vector<std::string> paths;
    for (const auto& f : at(request, "/params/arguments/files"))
        if (f.is_string()) paths.push_back(f.get<std::string>());
    if (paths.size() > kShowLimit) co_return fail(fmt::format("show at most {} at a time", kShowLimit));
    std::vector<std::string> ids;
    for (const auto& p : paths) {
        auto file = resolve(p, relay.folders);
        if (!file) co_return std::unexpected(std::move(file.error()));
        auto id = co_await upload(relay, *file);
        if (!id) co_return std::unexpected(std::move(id.error()));
        ids.push_back(std::move(*id));
    }
    auto& arguments = request["params"]["arguments"];
    if (!arguments.is_object()) co_return fail("show_media needs arguments");
    arguments.erase("files");
    json all = arguments.contains("upload_ids") && arguments["upload_ids"].is_array() ? arguments["upload_ids"] : json::array();
    for (auto& id : ids) all.push_back(std::move(id));
    arguments["upload_ids"] = std::move(all);
    co_return request;
}

core::Task<Result<json>> upload_item_files(const Relay& relay, json request) {
    auto pointer = json::json_pointer("/params/arguments/items");
    if (!request.contains(pointer) || !request.at(pointer).is_array()) co_return request;
    auto& items = request.at(pointer);
    if (std::count_if(items.begin(), items.end(), has_file) > static_cast<std::ptrdiff_t>(kPlaceLimit))
        co_return fail(fmt::format("place at most {} files at a time", kPlaceLimit));
    for (auto& item : items) {
        if (!has_file(item)) continue;
        auto named = std::move(item["file"]);
        item.erase("file");
        if (!named.is_string()) co_return fail("file is a path");
        auto file = resolve(named.get_ref<const std::string&>(), relay.folders);
        if (!file) co_return std::unexpected(std::move(file.error()));
        auto id = co_await upload(relay, *file);
        if (!id) co_return std::unexpected(std::move(id.error()));
        item["upload_id"] = std::move(*id);
    }
    co_return request;
}

core::Task<Result<std::string>> save_upload(const Relay& relay, const json& request) {
    auto id = upload_id(request);
    if (!id) co_return std::unexpected(std::move(id.error()));
    if (relay.folders.size() < 2) co_return fail(std::string(kNoMediaFolder));
    auto fetched = co_await relay.api.client().fetch(
        lease_request(relay, "GET", relay.api.lease_url(relay.lease, "/uploads/" + core::to_string(*id))));
    if (!fetched) co_return fail("could not fetch the upload: " + std::string(fetched.error().what()));
    if (fetched->status < 200 || fetched->status > 299)
        co_return fail(message_of(fetched->body, "the upload could not be fetched"));
    auto doc = json::parse(fetched->body, nullptr, false);
    auto field = [&](const char* key) { return doc.is_object() && doc.contains(key) ? text_of(doc[key]) : std::string(); };
    auto bytes = core::crypto::base64_decode(field("data_base64"));
    if (!bytes) co_return fail("the upload came back unreadable");
    if (bytes->size() > kFileLimit) co_return fail(fmt::format("the upload is larger than {} MB", kFileLimit / 1'048'576));
    auto name = field("name"), mime = field("mime");
    auto saved = ::nubo::media::attachment_file_name(*id, name, mime);
    const auto& folder = relay.folders[1];
    auto target = folder / saved;
    if (target.parent_path() != folder || saved.empty() || saved == "." || saved == "..")
        co_return fail("the upload name is not usable");
    auto written = co_await core::blocking([&] { return replace_file(folder, saved, core::crypto::to_text(*bytes)); });
    if (!written) co_return fail("could not save the upload: " + std::string(written.error().what()));
    co_return fmt::format("Saved {} ({}, {} bytes) to {}", name, mime, bytes->size(), target.string());
}

core::Task<std::optional<json>> answer_on_device(const Relay& relay, json& request) {
    if (wants_upload(request)) {
        auto saved = co_await save_upload(relay, request);
        co_return saved ? answer(request, std::move(*saved)) : refusal(request, saved.error().what());
    }
    if (!wants_files(request)) co_return std::nullopt;
    // Two awaits in one conditional expression miscompile with g++ 12, hence the statements.
    Result<json> rewritten;
    if (is_call_of(request, "show_media")) rewritten = co_await upload_files(relay, request);
    else rewritten = co_await upload_item_files(relay, request);
    if (!rewritten) co_return refusal(request, rewritten.error().what());
    request = std::move(*rewritten);
    co_return std::nullopt;
}

void prune(const fs::path& folder) {
    std::error_code ec;
    auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        auto modified = it->last_write_time(entry_ec);
        if (entry_ec) continue;
        if (now - modified > kPruneAge) fs::remove(it->path(), entry_ec);
    }
}

}  // namespace nubo::remote_runner::media
