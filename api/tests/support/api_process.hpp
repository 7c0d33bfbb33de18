#pragma once
// Runs the real nubo-api binary for end-to-end tests.
#include "core/tests/support/program_process.hpp"

namespace nubo::testing {

// The binary built beside these tests (its path is known only to the file that defines it).
const char* api_binary();

class ApiProcess : public ProgramProcess {
public:
    explicit ApiProcess(std::map<std::string, std::string> env, std::string cwd = {},
                        std::vector<std::string> args = {})
        : ProgramProcess(api_binary(), std::move(env), std::move(cwd), std::move(args)) {}
};

}  // namespace nubo::testing
