// nubo-api: the API server. Start-up and serving live in startup/; this only orders the steps
// that must come before any thread and builds the runtime for the rest.
#include "api/src/startup/startup.hpp"

#include <boost/asio/co_spawn.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto done = nubo::startup::before_runtime(args)) return *done;
    nubo::core::Runtime runtime;
    int status = 0;
    boost::asio::co_spawn(runtime.io(), nubo::startup::run(runtime),
                          [&](std::exception_ptr ep, int code) {
                              status = code;
                              if (ep) {
                                  try {
                                      std::rethrow_exception(ep);
                                  } catch (const std::exception& e) {
                                      std::fprintf(stderr, "Error: %s\n", e.what());
                                  }
                                  status = 1;
                              }
                              runtime.stop();
                          });
    runtime.run();
    // Background tasks are never stopped: end the process without tearing down what they still
    // use (the pool, the blocking threads), as the operating system would at a signal.
    std::fflush(nullptr);
    std::_Exit(status);
}
