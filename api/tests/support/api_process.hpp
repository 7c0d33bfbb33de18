#pragma once
// Runs the real nubo-api binary for end-to-end tests.
#include "core/tests/support/program_process.hpp"

namespace nubo::testing {

class ApiProcess : public ProgramProcess {
public:
    explicit ApiProcess(std::map<std::string, std::string> env, std::string cwd = {},
                        std::vector<std::string> args = {})
        : ProgramProcess(NUBO_API_BINARY, std::move(env), std::move(cwd), std::move(args)) {}
};

}  // namespace nubo::testing
