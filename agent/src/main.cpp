// nubo-agent: the device runner, the world worker and the helpers their jobs start.
#include "agent/src/main/entry.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    int status = nubo::main::run(argc, argv);
    // Background tasks are never stopped: end the process without tearing down what they still
    // use (the pools, the blocking threads), as the operating system would at a signal.
    std::fflush(nullptr);
    std::_Exit(status);
}
