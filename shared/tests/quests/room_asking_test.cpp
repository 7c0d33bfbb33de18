// Which quest's room a quest talks in, and how its questions are asked there.
#include "shared/src/quests/room_asking.hpp"

#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

namespace nubo::quests {
namespace {

class RoomAskingTest : public ::testing::Test {
protected:
    RoomAskingTest() : conn_(testing::open_conn(testing::fresh_database())), make_(conn_) {
        owner_ = make_.person();
    }

    Uuid agent(const char* asking) {
        auto id = make_.agent({.owner = owner_});
        must(conn_.exec("UPDATE agent_profiles SET asking = $2 WHERE id = $1", id, std::string(asking)));
        return id;
    }
    Uuid quest(std::optional<Uuid> lead, std::optional<std::string> asking, std::optional<std::int16_t> crew_size = {},
               std::optional<Uuid> parent = {}, std::optional<Uuid> team = {}) {
        auto id = make_.quest(owner_, {.agent = lead});
        must(conn_.exec("UPDATE agent_tasks SET asking = $2, crew_size = $3, parent_task_id = $4, team_id = $5 "
                        "WHERE id = $1",
                        id, asking, crew_size, parent, team));
        return id;
    }
    Uuid team() {
        return conn_.query_scalar<Uuid>("INSERT INTO agent_teams (owner_user_id, name, slug) VALUES ($1, 't', 't') "
                                        "RETURNING id",
                                        owner_)
            .value();
    }
    std::optional<RoomAsking> room(const Uuid& quest) { return room_asking_in(conn_, quest).value(); }

    static void must(Result<std::uint64_t> r) {
        if (!r) throw std::runtime_error(r.error().what());
    }

    core::db::Conn conn_;
    testing::Factory make_;
    Uuid owner_;
};

TEST_F(RoomAskingTest, AQuestIsItsOwnRoomUnlessItIsACrewPart) {
    auto asker = agent("ask_agent"), quiet = agent("off");

    auto top = quest(asker, std::nullopt);
    EXPECT_EQ(room(top), (RoomAsking{false, 3, top, top, asker, Asking::ask_agent}));

    auto crew = quest(quiet, "crew");
    EXPECT_EQ(room(crew), (RoomAsking{true, 3, crew, crew, quiet, Asking::crew}));

    auto parent = quest(asker, "crew", 4);
    auto part = quest(quiet, std::nullopt, std::nullopt, parent);
    EXPECT_EQ(room(part), (RoomAsking{true, 4, parent, part, asker, Asking::crew}));
    auto silent_part = quest(quiet, "off", std::nullopt, parent);
    EXPECT_EQ(room(silent_part)->mode, Asking::off);
    EXPECT_EQ(room(silent_part)->room_id, parent);

    auto team_parent = quest(asker, "crew", 2, std::nullopt, team());
    auto team_part = quest(quiet, std::nullopt, std::nullopt, team_parent);
    EXPECT_EQ(room(team_part), (RoomAsking{false, 3, team_part, team_part, quiet, Asking::off}));

    // A parent that is no crew lends its own setting, not its agent's.
    auto asking_parent = quest(quiet, "ask_agent");
    auto child = quest(quiet, std::nullopt, std::nullopt, asking_parent);
    EXPECT_EQ(room(child)->mode, Asking::ask_agent);
    EXPECT_EQ(room(child)->room_id, child);

    EXPECT_EQ(room(core::new_uuid()), std::nullopt);

    // A crew parent without a crew size of its own runs three parts at once.
    auto sizeless = quest(asker, "crew");
    auto sizeless_part = quest(quiet, std::nullopt, std::nullopt, sizeless);
    EXPECT_EQ(room(sizeless_part), (RoomAsking{true, 3, sizeless, sizeless_part, asker, Asking::crew}));
    EXPECT_EQ(room_of_in(conn_, sizeless_part).value(), sizeless);
    EXPECT_EQ(room_of_in(conn_, child).value(), child);
    auto unknown = core::new_uuid();
    EXPECT_EQ(room_of_in(conn_, unknown).value(), unknown);
}

}  // namespace
}  // namespace nubo::quests
