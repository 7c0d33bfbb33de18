// Finding the quest an agent names by id, within its organisation, and whether it may start it.
#include "agent/src/world/quests/find_task.hpp"
#include "agent/src/world/quests/open_sessions.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace nubo::quests {
namespace {

class FindTaskTest : public ::testing::Test {
protected:
    FindTaskTest() : conn_(testing::open_conn(testing::fresh_database())), make_(conn_) {
        owner_ = make_.person();
        org_ = make_.org();
        agent_ = make_.agent({.owner = owner_, .org = org_});
    }

    // A quest of the organisation, with the given id.
    Uuid quest(const std::string& id, const Uuid& org, std::optional<Uuid> agent = {}) {
        auto made = make_.quest(owner_, {.title = "t" + id.substr(id.size() - 2), .agent = agent,
                                         .id = core::parse_uuid(id)});
        if (!conn_.exec("UPDATE agent_tasks SET org_id = $2 WHERE id = $1", made, org))
            throw std::runtime_error("could not set the quest");
        return made;
    }
    std::string refusal(std::string_view text, const std::optional<Uuid>& org) {
        return find_task_in(conn_, text, "start task", org).error();
    }

    core::db::Conn conn_;
    testing::Factory make_;
    Uuid owner_, org_, agent_;
};

TEST(TaskKey, WholeIdsAndPrefixes) {
    EXPECT_EQ(task_key(" ABCDEF12-aa ", "open"), (TaskKey{"abcdef12-aa", false}));
    EXPECT_EQ(task_key("0123456789abcdef0123456789ABCDEF", "open"),
              (TaskKey{"01234567-89ab-cdef-0123-456789abcdef", true}));
    for (const char* text : {"abcdef1", "abcdefg1", "0123456789abcdef0123456789abcdeX", ""})
        EXPECT_EQ(task_key(text, "open").error(),
                  fmt::format("Could not open {}: that is not a task id. Use the full id or its first 8 characters.",
                              text))
            << text;
}

TEST_F(FindTaskTest, OneQuestOfTheOrganisationOrARefusal) {
    auto one = quest("aaaaaaaa-0000-4000-8000-000000000001", org_);
    EXPECT_EQ(find_task_in(conn_, "AAAAAAAA", "start task", org_).value().id, one);
    EXPECT_EQ(find_task_in(conn_, core::to_string(one), "start task", org_).value().id, one);

    for (int i = 1; i <= 6; ++i) quest(fmt::format("bbbbbbbb-0000-4000-8000-00000000000{}", i), org_);
    auto several = refusal("bbbbbbbb", org_);
    EXPECT_TRUE(several.starts_with("Could not start task bbbbbbbb: it matches 5 tasks (bbbbbbbb-")) << several;
    EXPECT_TRUE(several.ends_with("). Use more characters of the id.")) << several;

    auto theirs = quest("cccccccc-0000-4000-8000-000000000001", make_.org());
    const std::string no_match = "no task of yours has that id. list_tasks shows the ids.";
    EXPECT_EQ(refusal(core::to_string(theirs), org_),
              "Could not start task cccccccc-0000-4000-8000-000000000001: " + no_match);
    // Without an organisation nothing matches, not every organisation's quests.
    EXPECT_EQ(refusal("aaaaaaaa", std::nullopt), "Could not start task aaaaaaaa: " + no_match);
    EXPECT_EQ(refusal("abcdef1", org_),
              "Could not start task abcdef1: that is not a task id. Use the full id or its first 8 characters.");
}

TEST_F(FindTaskTest, AStartOfAQuestAssignedElsewhereIsRefused) {
    auto free = quest("dddddddd-0000-4000-8000-000000000001", org_);
    auto own = quest("dddddddd-0000-4000-8000-000000000002", org_, agent_);
    auto other = quest("dddddddd-0000-4000-8000-000000000003", org_, make_.agent({.owner = owner_, .org = org_}));
    EXPECT_EQ(start_target_in(conn_, agent_, org_, core::to_string(free)).value(), free);
    EXPECT_EQ(start_target_in(conn_, agent_, org_, core::to_string(own)).value(), own);
    EXPECT_EQ(start_target_in(conn_, agent_, org_, "dddddddd-0000-4000-8000-000000000003").error(),
              "Could not start task dddddddd-0000-4000-8000-000000000003: it is assigned to another agent. Ask that "
              "agent, or reassign it first.");
    EXPECT_FALSE(assigned_elsewhere_in(conn_, core::new_uuid(), agent_));
    EXPECT_TRUE(assigned_elsewhere_in(conn_, other, agent_));
}

}  // namespace
}  // namespace nubo::quests
