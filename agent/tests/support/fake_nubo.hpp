#pragma once
// A stand-in for nubo-api's runner routes on 127.0.0.1: it answers each request with the test's
// handler and keeps what it received, bodies unpacked.
#include "agent/src/remote_runner/api.hpp"

#include "core/http/codec.hpp"
#include "core/tests/support/http_sink.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nubo::testing {

struct Seen {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // gunzipped when it came compressed
    bool gzipped = false;

    std::string header(const std::string& name) const {
        auto at = headers.find(name);
        return at == headers.end() ? std::string() : at->second;
    }
    bool has(const std::string& name) const { return headers.contains(name); }
};

class FakeNubo {
public:
    using Response = HttpSink::Response;
    // Gets the request and how many requests to the same target came before it.
    using Handler = std::function<Response(const Seen&, std::size_t)>;

    static inline const Uuid kRunner = core::parse_uuid("5a1c3e7b-2d4f-4a6b-8c9d-0e1f2a3b4c5d").value();
    static constexpr const char* kToken = "tok-5ecret-runner";

    explicit FakeNubo(Handler handler)
        : sink_([this, h = std::move(handler)](const HttpSink::Request& req, std::size_t) {
              auto seen = unpack(req);
              std::size_t before = 0;
              {
                  std::lock_guard g(mutex_);
                  before = per_target_[seen.target]++;
              }
              return h(seen, before);
          }) {}

    std::string base() const { return sink_.base(); }
    remote_runner::RunnerApi api() const { return remote_runner::RunnerApi(base() + "///", kToken, kRunner); }
    std::string runner_path(const std::string& path) const { return "/api/runner/" + core::to_string(kRunner) + path; }

    std::vector<Seen> seen() {
        std::vector<Seen> out;
        for (const auto& req : sink_.received()) out.push_back(unpack(req));
        return out;
    }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& s : seen()) out.push_back(s.target);
        return out;
    }

    static Response answer(unsigned status, std::string body = {}) { return HttpSink::answer(status, std::move(body)); }

private:
    static Seen unpack(const HttpSink::Request& req) {
        Seen s;
        s.method = std::string(req.method_string());
        s.target = std::string(req.target());
        for (const auto& field : req) {
            std::string name(field.name_string());
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            s.headers[name] = std::string(field.value());
        }
        s.body = req.body();
        if (s.header("content-encoding") == "gzip") {
            s.gzipped = true;
            s.body = core::http::gzip_decompress(s.body, 1 << 24).value_or("<corrupt gzip>");
        }
        return s;
    }

    std::mutex mutex_;  // guards per_target_
    std::map<std::string, std::size_t> per_target_;
    HttpSink sink_;
};

}  // namespace nubo::testing
