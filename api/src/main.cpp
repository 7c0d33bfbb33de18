// nubo-api: the API server. Start-up and serving live in startup.cpp; this only builds the
// runtime and hands it the command line.
#include "api/src/startup.hpp"

#include <boost/asio/co_spawn.hpp>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    nubo::core::Runtime runtime;
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = 0;
    boost::asio::co_spawn(runtime.io(), nubo::api::run(runtime, std::move(args)),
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
    return status;
}
