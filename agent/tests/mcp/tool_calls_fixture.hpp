#pragma once
// Tool calls of the person's agent "Ada" against a real database: a server for any agent, and
// what a call answered.
#include "agent/src/world/mcp/calls.hpp"

#include "core/tests/support/run.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::mcp {

struct Answer {
    bool ok;
    std::string text;
};

class ToolCallTest : public testing::OwnedAgentTest {
protected:
    Server server(const Uuid& id) {
        auto found = testing::run_task(store_.transact(agents::get_agent_in, id));
        EXPECT_TRUE(found && *found);
        Server s;
        s.agent = **found;
        s.store = store_;
        return s;
    }
    Answer call(const Server& s, std::string name, json arguments) {
        auto r = testing::run_task(s.call(std::move(name), std::move(arguments)));
        return r ? Answer{true, *r} : Answer{false, r.error().outermost()};
    }
    Answer call(std::string name, json arguments) { return call(server(agent_), std::move(name), std::move(arguments)); }
    void refused(std::string name, json arguments, std::string_view text) {
        auto a = call(name, std::move(arguments));
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(a.text, text) << name;
    }
};

}  // namespace nubo::mcp
