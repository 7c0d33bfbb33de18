#include "core/tests/support/program_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nubo::testing {

ProgramProcess::ProgramProcess(std::string binary, std::map<std::string, std::string> env, std::string cwd,
                               std::vector<std::string> args) {
    if (cwd.empty()) {
        char tmpl[] = "/tmp/nubo-program-test.XXXXXX";
        cwd_ = ::mkdtemp(tmpl);
        own_cwd_ = true;
    } else {
        cwd_ = std::move(cwd);
    }
    std::vector<std::string> env_text;
    // The sanitizers' settings reach the program too, which is built with the same sanitizers. A
    // variable the test gives replaces the inherited one: with both, getenv would read the first.
    for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* v = std::getenv(keep); v && !env.contains(keep)) env_text.push_back(std::string(keep) + "=" + v);
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text{binary};
    for (auto& a : args) arg_text.push_back(a);
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd_.c_str());
    int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        throw std::runtime_error("cannot start " + binary);
    }
    reader_ = std::thread([this, fd = pipefd[0]] { read_output(fd); });
}

ProgramProcess::~ProgramProcess() {
    signal(SIGKILL);
    if (reader_.joinable()) reader_.join();
    if (own_cwd_) {
        std::error_code ec;
        std::filesystem::remove_all(cwd_, ec);
    }
    // A sanitizer report from the program fails the test that ran it.
    for (const char* report : {"SUMMARY: AddressSanitizer", "SUMMARY: LeakSanitizer",
                               "SUMMARY: UndefinedBehaviorSanitizer", "SUMMARY: ThreadSanitizer"})
        if (out_.find(report) != std::string::npos) ADD_FAILURE() << "the program reported:\n" << out_;
}

void ProgramProcess::read_output(int fd) {
    char buf[4096];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard g(mutex_);
        out_.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
    // Wait for the end without reaping, so that signal() may still use the pid safely.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard g(mutex_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    changed_.notify_all();
}

bool ProgramProcess::wait_for(const std::string& text, std::chrono::seconds limit) {
    std::unique_lock g(mutex_);
    return changed_.wait_for(g, limit, [&] { return out_.find(text) != std::string::npos || ended_; }) &&
           out_.find(text) != std::string::npos;
}

std::optional<int> ProgramProcess::wait_exit(std::chrono::seconds limit) {
    std::unique_lock g(mutex_);
    changed_.wait_for(g, limit, [&] { return ended_; });
    return status_;
}

std::string ProgramProcess::output() const {
    std::lock_guard g(mutex_);
    return out_;
}

void ProgramProcess::signal(int number) {
    // Until the reader reaps it (under this lock), the pid is still the child's.
    std::lock_guard g(mutex_);
    if (!ended_) ::kill(pid_, number);
}

unsigned short free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
    return a.local_endpoint().port();
}

std::optional<HttpAnswer> http_request(unsigned short port, const std::string& method, const std::string& path,
                                       std::chrono::milliseconds timeout) {
    return http_request(port, method, path, {}, {}, timeout);
}

std::optional<HttpAnswer> http_request(unsigned short port, const std::string& method, const std::string& path,
                                       const std::map<std::string, std::string>& headers, const std::string& json_body,
                                       std::chrono::milliseconds timeout) {
    namespace beast = boost::beast;
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(timeout);
    beast::error_code ec;
    stream.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    if (ec) return std::nullopt;
    beast::http::request<beast::http::string_body> req{beast::http::string_to_verb(method), path, 11};
    req.set(beast::http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) req.set(name, value);
    if (!json_body.empty()) {
        req.set(beast::http::field::content_type, "application/json");
        req.body() = json_body;
        req.prepare_payload();
    }
    stream.expires_after(timeout);
    beast::http::write(stream, req, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buf;
    beast::http::response_parser<beast::http::string_body> parser;
    parser.skip(method == "HEAD");  // the answer to HEAD has a length but no body
    // The timeout is enforced by the stream's deadline with asynchronous reads.
    bool done = false;
    beast::http::async_read(stream, buf, parser, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    io.run();
    if (!done || ec) return std::nullopt;
    const auto& res = parser.get();
    HttpAnswer a;
    a.status = static_cast<int>(res.result_int());
    a.body = res.body();
    for (const auto& f : res) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        a.headers[name] = std::string(f.value());
    }
    return a;
}

}  // namespace nubo::testing
