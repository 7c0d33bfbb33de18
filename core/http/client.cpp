#include "core/http/client.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace nubo::core::http {

namespace {

constexpr long kMaxRedirects = 10;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Called once per header line of every response, redirects and interim answers included; a
// status line starts a new response, so only the last one's headers are kept.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        headers.clear();
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!headers.empty()) {  // an obsolete folded continuation
            headers.back().second += ' ';
            headers.back().second += trim(line);
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(trim(line.substr(0, colon)));
        std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
        headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

bool has_line_break(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

std::optional<std::string_view> ClientResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return std::string_view(v);
    return std::nullopt;
}

namespace {

// The most bytes of a body outside 2xx kept from a streamed request.
constexpr std::size_t kStreamErrorBodyLimit = 64 * 1024;

struct StreamState {
    CURL* handle = nullptr;
    const ChunkSink* sink = nullptr;
    std::string* error_body = nullptr;
    std::vector<std::pair<std::string, std::string>>* headers = nullptr;
    std::chrono::milliseconds silence{0};
    const std::atomic<bool>* stop = nullptr;
    std::chrono::steady_clock::time_point last_byte;
    StreamEnd end = StreamEnd::finished;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

size_t on_stream_body(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<StreamState*>(user);
    st.last_byte = std::chrono::steady_clock::now();
    long status = 0;
    curl_easy_getinfo(st.handle, CURLINFO_RESPONSE_CODE, &status);
    std::string_view chunk(data, size * count);
    if (is_success(status)) {
        (*st.sink)(chunk);
    } else if (st.error_body->size() < kStreamErrorBodyLimit) {
        st.error_body->append(chunk.substr(0, kStreamErrorBodyLimit - st.error_body->size()));
    }
    return size * count;
}

size_t on_stream_header(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<StreamState*>(user);
    st.last_byte = std::chrono::steady_clock::now();
    return on_header(data, size, count, st.headers);
}

// libcurl calls this about once a second while the exchange lasts; a non-zero answer ends it.
int on_stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& st = *static_cast<StreamState*>(user);
    if (st.stop && st.stop->load(std::memory_order_relaxed)) {
        st.end = StreamEnd::stopped;
        return 1;
    }
    if (std::chrono::steady_clock::now() - st.last_byte >= st.silence) {
        st.end = StreamEnd::silent;
        return 1;
    }
    return 0;
}

// Checks each address before its socket opens; the connection then goes to that same address.
struct AddressGuard {
    const ClientOptions* options = nullptr;
    bool refused = false;
};

curl_socket_t open_checked_socket(void* user, curlsocktype, struct curl_sockaddr* addr) {
    auto& guard = *static_cast<AddressGuard*>(user);
    char text[INET6_ADDRSTRLEN] = {0};
    const void* raw = nullptr;
    if (addr->family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(&addr->addr)->sin_addr;
    else if (addr->family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(&addr->addr)->sin6_addr;
    if (!raw || !inet_ntop(addr->family, raw, text, sizeof text) || !guard.options->address_allowed(text)) {
        guard.refused = true;
        return CURL_SOCKET_BAD;
    }
    return socket(addr->family, addr->socktype, addr->protocol);
}

struct Stream {
    const ChunkSink* sink;
    std::chrono::milliseconds silence;
    const std::atomic<bool>* stop;
};

// One exchange on a handle that is fresh or reset. With `stream`, a 2xx body goes to its sink.
Result<StreamOutcome> perform(CURL* h, const ClientRequest& request, const Stream* stream,
                              const ClientOptions* options = nullptr) {
    // A header built from these would smuggle in further headers or a second request.
    if (has_line_break(request.method)) return fail("The HTTP method holds a line break");
    List list;
    bool content_type = false;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
            return fail("The HTTP header " + std::string(has_line_break(name) ? "name" : name) + " is malformed");
        if (iequals(name, "content-type")) content_type = true;
        // "Name;" is curl's way of sending a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return fail("Could not build the HTTP headers");
        list.release();
        list.reset(next);
    }
    // curl would otherwise label every body as a form and wait for "100 Continue" on large ones.
    for (const char* line : {content_type ? nullptr : "Content-Type:", "Expect:"}) {
        if (!line) continue;
        curl_slist* next = curl_slist_append(list.get(), line);
        if (!next) return fail("Could not build the HTTP headers");
        list.release();
        list.reset(next);
    }

    StreamOutcome outcome;
    ClientResponse& response = outcome.head;
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // signals and threads do not mix
    auto limit = options && options->max_time.count() > 0 ? options->max_time : request.timeout;
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this curl can decode
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    AddressGuard guard{options};
    if (options && !options->use_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (options && options->address_allowed) {
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &guard);
    }

    StreamState state;
    if (stream) {
        state.handle = h;
        state.sink = stream->sink;
        state.error_body = &response.body;
        state.headers = &response.headers;
        state.silence = stream->silence;
        state.stop = stream->stop;
        state.last_byte = std::chrono::steady_clock::now();
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_stream_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_stream_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_stream_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
    } else {
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
    }

    const std::string& method = request.method;
    if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        // POSTFIELDS also makes a bodiless PUT or POST carry "content-length: 0".
        if (method == "POST" || method == "PUT" || method == "PATCH" || !request.body.empty()) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    CURLcode code = curl_easy_perform(h);
    // The handle may go back to a pool: it must not keep pointers into this frame.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, nullptr);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, nullptr);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<unsigned>(status);
    if (code == CURLE_ABORTED_BY_CALLBACK && stream) {
        outcome.end = state.end;
        return outcome;
    }
    if (code != CURLE_OK && guard.refused && code == CURLE_COULDNT_CONNECT) return fail(options->refused_text);
    if (code != CURLE_OK) {
        std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
        // Kept apart so that callers can wait out a server that is restarting.
        if (code == CURLE_COULDNT_CONNECT) return fail(Error::os(std::move(text), ECONNREFUSED));
        return fail(std::move(text));
    }
    return outcome;
}

}  // namespace

Result<ClientResponse> fetch_blocking(const ClientRequest& request) {
    global_init();
    Easy easy(curl_easy_init());
    if (!easy) return fail("Could not start an HTTP request");
    auto outcome = perform(easy.get(), request, nullptr);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return std::move(outcome->head);
}

Task<Result<ClientResponse>> fetch(ClientRequest request) {
    // A named lambda: g++ 12 destroys a capturing lambda temporary inside co_await twice.
    auto work = [&request] { return fetch_blocking(request); };
    co_return co_await blocking(work);
}

// Idle handles of finished requests; each keeps its open connections for the next request.
struct Client::Pool {
    static constexpr std::size_t kIdleLimit = 16;

    ClientOptions options;
    std::mutex mutex;  // guards idle
    std::vector<Easy> idle;

    Easy take() {
        {
            std::lock_guard g(mutex);
            if (!idle.empty()) {
                Easy h = std::move(idle.back());
                idle.pop_back();
                curl_easy_reset(h.get());  // keeps the live connections
                return h;
            }
        }
        global_init();
        return Easy(curl_easy_init());
    }
    void give_back(Easy h) {
        std::lock_guard g(mutex);
        if (idle.size() < kIdleLimit) idle.push_back(std::move(h));
    }
};

Client::Client() : pool_(std::make_shared<Pool>()) {}

Client::Client(ClientOptions options) : pool_(std::make_shared<Pool>()) { pool_->options = std::move(options); }

Result<ClientResponse> Client::fetch_blocking(const ClientRequest& request) const {
    Easy easy = pool_->take();
    if (!easy) return fail("Could not start an HTTP request");
    auto outcome = perform(easy.get(), request, nullptr, &pool_->options);
    pool_->give_back(std::move(easy));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return std::move(outcome->head);
}

Task<Result<ClientResponse>> Client::fetch(ClientRequest request) const {
    auto work = [this, &request] { return fetch_blocking(request); };
    co_return co_await blocking(work);
}

Result<StreamOutcome> Client::stream_blocking(const ClientRequest& request, const ChunkSink& sink,
                                              std::chrono::milliseconds silence,
                                              const std::atomic<bool>* stop) const {
    Easy easy = pool_->take();
    if (!easy) return fail("Could not start an HTTP request");
    Stream stream{&sink, silence, stop};
    auto outcome = perform(easy.get(), request, &stream, &pool_->options);
    pool_->give_back(std::move(easy));
    return outcome;
}

bool connect_failed(const Error& error) { return error.os_errno() == ECONNREFUSED; }

}  // namespace nubo::core::http
