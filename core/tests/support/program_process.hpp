#pragma once
// Runs a real program of the system (nubo-api, nubo-agent) for end-to-end tests: its environment
// is built from scratch, its output (standard output and error together) is collected as it
// comes, and it is killed when the test is done. A sanitizer report in its output fails the test.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nubo::testing {

class ProgramProcess {
public:
    // env comes on top of PATH and HOME; an empty cwd is a fresh temporary folder.
    ProgramProcess(std::string binary, std::map<std::string, std::string> env, std::string cwd = {},
                   std::vector<std::string> args = {});
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Sends a signal to the program while it runs.
    void signal(int number);

    // Waits until a line containing `text` has been written; false when the process ended or the
    // time ran out first.
    bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30));
    // Waits for the process to end and gives its exit status (or -signal).
    std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(30));
    std::string output() const;
    const std::string& cwd() const { return cwd_; }

private:
    void read_output(int fd);

    int pid_ = -1;  // set before the reader starts, never changed
    std::string cwd_;
    bool own_cwd_ = false;
    std::thread reader_;
    mutable std::mutex mutex_;  // guards out_, ended_, status_, and reaping the child
    std::condition_variable changed_;
    std::string out_;
    bool ended_ = false;
    std::optional<int> status_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned short free_port();

// A request without body over loopback; gives status and body, or nothing when nothing answered.
struct HttpAnswer {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
};
std::optional<HttpAnswer> http_request(unsigned short port, const std::string& method, const std::string& path,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The same with headers and, when not empty, a JSON body.
std::optional<HttpAnswer> http_request(unsigned short port, const std::string& method, const std::string& path,
                                       const std::map<std::string, std::string>& headers, const std::string& json_body,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
inline std::optional<HttpAnswer> http_get(unsigned short port, const std::string& path,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return http_request(port, "GET", path, timeout);
}

}  // namespace nubo::testing
