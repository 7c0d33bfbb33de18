#include "agent/src/remote_runner/github_feed/state.hpp"

#include "agent/src/remote_runner/api.hpp"
#include "core/files.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/github_feed/notification.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace nubo::remote_runner::github_feed {

namespace {

constexpr std::string_view kFile = "github-feed.json";

struct StoredState {
    FeedState state;
    static StoredState read_json(core::json::Reader& r) {
        StoredState s;
        s.state.since = r.optional<Timestamp>("since");
        s.state.last_modified = r.optional<std::string>("last_modified");
        s.state.primed = r.optional<bool>("primed").value_or(false);
        return s;
    }
};

}  // namespace

std::optional<std::uint64_t> unsigned_number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::uint64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return out;
}

std::string FeedState::to_text() const {
    core::json::ObjectWriter w;
    w.field("since", since).string_or_null("last_modified", last_modified).boolean("primed", primed);
    return w.finish();
}

FeedState load(const std::filesystem::path& root) {
    auto text = core::files::read_file((root / kFile).string());
    if (!text) return {};
    auto read = core::json::read<StoredState>(*text);
    return read ? read->state : FeedState{};
}

void save(const std::filesystem::path& root, const FeedState& state) {
    auto target = root / kFile;
    auto temporary = root / (std::string(kFile) + ".tmp");
    std::error_code ec;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << state.to_text();
        out.close();
        if (!out) ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) std::filesystem::rename(temporary, target, ec);
    if (ec)
        core::log::warn(kLogTarget, "Could not save the GitHub feed state",
                        {{"error", "could not write " + target.string() + ": " + ec.message()}});
}

std::string feed_url(const FeedState& state) {
    std::string url = nubo::github_feed::api_base() + "notifications?all=false&per_page=50";
    if (state.since) url += "&since=" + core::to_rfc3339(std::chrono::floor<std::chrono::seconds>(*state.since));
    return url;
}

std::optional<std::string> next_link(std::string_view link) {
    std::size_t start = 0;
    while (start <= link.size()) {
        auto end = link.find(',', start);
        auto entry = link.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto semi = entry.find(';');
        if (semi != std::string_view::npos && entry.substr(semi + 1).find("rel=\"next\"") != std::string_view::npos) {
            auto address = core::text::trim(entry.substr(0, semi));
            while (address.starts_with('<')) address.remove_prefix(1);
            while (address.ends_with('>')) address.remove_suffix(1);
            if (address.starts_with(nubo::github_feed::api_base())) return std::string(address);
            return std::nullopt;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> header_text(const core::http::ClientResponse& answer, std::string_view name) {
    auto value = answer.header(name);
    if (!value) return std::nullopt;
    for (unsigned char c : *value)
        if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
    return std::string(*value);
}

std::optional<std::chrono::seconds> limited(const core::http::ClientResponse& answer, Timestamp now) {
    if (auto retry = header_text(answer, "retry-after"))
        if (auto secs = unsigned_number(core::text::trim(*retry))) return std::chrono::seconds(*secs);
    if (header_text(answer, "x-ratelimit-remaining") != std::optional<std::string>("0")) return std::nullopt;
    std::int64_t reset = 0;
    if (auto text = header_text(answer, "x-ratelimit-reset")) {
        std::int64_t parsed = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), parsed);
        if (ec == std::errc() && end == text->data() + text->size()) reset = parsed;
    }
    auto wait = reset - std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    return std::chrono::seconds(std::clamp<std::int64_t>(wait, 60, 3600));
}

}  // namespace nubo::remote_runner::github_feed
