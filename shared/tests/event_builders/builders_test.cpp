// The events other domains' changes are announced with: to-dos, regions, items, music, practice
// workspaces and reports.
#include "shared/src/event_builders/builders.hpp"

#include "shared/src/canvas/activity.hpp"
#include "shared/src/items/world_item.hpp"
#include "shared/src/music/track.hpp"
#include "shared/src/regions/region.hpp"
#include "shared/src/reports/report.hpp"
#include "shared/src/todos/todo.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::event_builders {
namespace {

using testing::record_test::ok;
using testing::record_test::RecordTest;

using events::EventActor;

using Json = nlohmann::json;
using namespace std::chrono_literals;

const Uuid kOrg = *core::parse_uuid("00000000-0000-0000-0000-000000000001");

struct Stored {
    Json payload;
    std::optional<Uuid> agent_id;
    std::optional<Uuid> actor_user_id;
    std::optional<Uuid> task_id;
    std::int64_t seq;
};

class Builders : public RecordTest {
protected:
    Uuid owner_ = user("Ann");
    Uuid agent_ = agent(owner_, "Ada");

    std::optional<Stored> last(const std::string& type) {
        auto row = ok(db_.query_opt(
            "SELECT payload, agent_id, actor_user_id, task_id, seq FROM world_events WHERE type = $1 "
            "ORDER BY seq DESC LIMIT 1",
            type));
        if (!row) return std::nullopt;
        return Stored{row->get<Json>("payload"), row->get_opt<Uuid>("agent_id"), row->get_opt<Uuid>("actor_user_id"),
                      row->get_opt<Uuid>("task_id"), row->get<std::int64_t>("seq")};
    }

    todos::Todo todo(std::optional<Uuid> added_by_agent = std::nullopt) {
        todos::Todo t;
        t.id = core::new_uuid();
        t.owner_user_id = owner_;
        t.text = "buy milk";
        t.status = "open";
        t.added_by_agent = added_by_agent;
        t.added_at = core::now() - 2h - 5min;
        return t;
    }

    reports::Report report() {
        reports::Report r;
        r.id = core::new_uuid();
        r.owner_user_id = owner_;
        r.title = "Sketches";
        r.folder = "art";
        r.visibility = "private";
        r.revision = 3;
        r.kind = "canvas";
        r.org_id = kOrg;
        r.practice = Json{{"subject", "drawing"}};
        return r;
    }
};

TEST_F(Builders, TodoEventsNameWhoActed) {
    ok(todo_event_in(db_, "todo.added", todo(), std::nullopt, std::nullopt, std::nullopt));
    auto plain = last("todo.added").value();
    EXPECT_TRUE(plain.payload["by"].is_null());
    EXPECT_TRUE(plain.payload["added_by_agent"].is_null());
    EXPECT_TRUE(plain.payload["source"].is_null());
    EXPECT_EQ(plain.payload["age"], "2h");
    EXPECT_EQ(plain.payload["owner_user_id"], core::to_string(owner_));
    EXPECT_FALSE(plain.actor_user_id);
    EXPECT_FALSE(plain.agent_id);

    auto nameless = user(std::nullopt);
    auto with_source = todo(agent_);
    with_source.source = Json{{"from", "chat"}};
    ok(todo_event_in(db_, "todo.updated", with_source, agent_, nameless, std::nullopt));
    auto by_nameless = last("todo.updated").value();
    EXPECT_TRUE(by_nameless.payload["by"].is_null());
    EXPECT_EQ(by_nameless.actor_user_id, nameless);
    EXPECT_EQ(by_nameless.agent_id, agent_);
    EXPECT_EQ(by_nameless.payload["by_agent"], core::to_string(agent_));
    EXPECT_EQ(by_nameless.payload["source"], (Json{{"from", "chat"}}));

    ok(todo_event_in(db_, "todo.done", todo(), std::nullopt, owner_, agent_));
    auto done = last("todo.done").value();
    EXPECT_EQ(done.payload["by"], "Ann");
    EXPECT_EQ(scalar<std::string>("SELECT kind FROM agent_inbox WHERE event_seq = $1", done.seq), "todo.done");
}

TEST_F(Builders, MusicKeepsTwelveTracksAndKnownActions) {
    std::vector<music::Track> tracks;
    for (int i = 0; i < 20; ++i) tracks.push_back({"v" + std::to_string(i), "Song", "Band"});
    ok(music_event_in(db_, owner_, "play", tracks, agent_));
    auto played = last("music.play").value();
    ASSERT_EQ(played.payload["tracks"].size(), 12u);
    EXPECT_EQ(played.payload["tracks"][11], (Json{{"id", "v11"}, {"title", "Song"}, {"by", "Band"}}));
    EXPECT_EQ(played.payload["quiet"], true);
    EXPECT_EQ(played.agent_id, agent_);

    auto refused = music_event_in(db_, owner_, "Play", tracks, agent_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "action must be one of play, queue, stop, default");
    EXPECT_EQ(last("music.play")->seq, played.seq) << "nothing written";
}

TEST_F(Builders, PracticeAnnouncementsAndRegions) {
    ok(announce_practice_in(db_, report(), EventActor::person(owner_)));
    auto by_person = last("practice.updated").value();
    EXPECT_EQ(by_person.actor_user_id, owner_);
    EXPECT_FALSE(by_person.agent_id);
    EXPECT_EQ(by_person.payload["practice"], (Json{{"subject", "drawing"}}));
    EXPECT_EQ(by_person.payload["quiet"], true);
    ok(announce_practice_in(db_, report(), EventActor::agent(agent_)));
    auto by_agent = last("practice.updated").value();
    EXPECT_EQ(by_agent.agent_id, agent_);
    EXPECT_FALSE(by_agent.actor_user_id);

    regions::Region region;
    region.id = core::new_uuid();
    region.owner_user_id = owner_;
    region.name = "Harbour";
    region.slug = "harbour";
    region.theme = "docks";
    region.visibility = "public";
    ok(region_event_in(db_, "region.created", region, agent_));
    auto created = last("region.created").value();
    EXPECT_EQ(created.payload, (Json{{"region_id", core::to_string(region.id)},
                                     {"name", "Harbour"},
                                     {"slug", "harbour"},
                                     {"theme", "docks"},
                                     {"visibility", "public"},
                                     {"owner_user_id", core::to_string(owner_)}}));
    EXPECT_EQ(created.agent_id, agent_);
}

TEST_F(Builders, ItemsOutsideTheTownArePrivate) {
    items::WorldItem timer;
    timer.id = core::new_uuid();
    timer.kind = "timer";
    timer.name = "tea";
    timer.owner_user_id = owner_;
    timer.created_by_agent = agent_;
    timer.data = Json::object();
    ok(item_event_in(db_, "item.created", timer));
    auto made = last("item.created").value();
    EXPECT_EQ(made.payload["private"], true);
    EXPECT_EQ(made.agent_id, agent_);
    EXPECT_TRUE(made.payload["region_id"].is_null());

    auto building = timer;
    building.kind = "building";
    building.created_by_agent.reset();
    ok(item_event_in(db_, "item.updated", building));
    EXPECT_EQ(last("item.updated")->payload["private"], false) << "a town object without a region";
}

TEST_F(Builders, TownObjectsFollowTheirRegion) {
    auto region = [&](const std::string& visibility) {
        return scalar<Uuid>(
            "INSERT INTO world_regions (owner_user_id, name, slug, visibility) VALUES ($1, $2, $2, $3) RETURNING id",
            owner_, "r" + core::to_string(core::new_uuid()).substr(0, 8), visibility);
    };
    items::WorldItem critter;
    critter.id = core::new_uuid();
    critter.kind = "critter";
    critter.name = "cat";
    critter.data = Json::object();
    critter.region_id = region("public");
    ok(item_event_in(db_, "item.created", critter));
    EXPECT_EQ(last("item.created")->payload["private"], false);

    critter.region_id = region("private");
    ok(item_event_in(db_, "item.created", critter));
    EXPECT_EQ(last("item.created")->payload["private"], true);

    auto portal = critter;
    portal.kind = "portal";
    portal.region_id.reset();
    auto gone = region("public");
    exec("DELETE FROM world_regions WHERE id = $1", gone);
    portal.data = Json{{"to_region", core::to_string(gone)}};
    ok(item_event_in(db_, "item.created", portal));
    EXPECT_EQ(last("item.created")->payload["private"], true) << "a portal to a region that is gone";
}

TEST_F(Builders, ReportEventsCarryTheMembers) {
    auto r = report();
    r.task_id = make_.quest(owner_);
    exec("INSERT INTO world_reports (id, owner_user_id, title, slug, body, org_id) VALUES ($1, $2, 'Sketches', "
         "'sketches', '', $3)",
         r.id, owner_, kOrg);
    auto member = user("Mia");
    exec("INSERT INTO world_report_members (report_id, user_id, role) VALUES ($1, $2, 'view')", r.id, member);

    ok(report_event_in(db_, "report.updated", r, EventActor::agent(agent_), true));
    auto plain = last("report.updated").value();
    std::optional<canvas::Activity> none;
    ok(report_event_with_in(db_, "report.updated", r, EventActor::agent(agent_), true, none, false));
    auto same = last("report.updated").value();
    EXPECT_EQ(plain.payload, same.payload);
    EXPECT_EQ(plain.payload["members"], Json::array({core::to_string(member)}));
    EXPECT_EQ(plain.payload["author_agent_id"], core::to_string(agent_));
    EXPECT_EQ(plain.payload["revision"], 3);
    EXPECT_EQ(plain.task_id, r.task_id);
    EXPECT_EQ(plain.agent_id, agent_);

    std::optional<canvas::Activity> moved = canvas::Activity{"move", {"a", "b"}};
    ok(report_event_with_in(db_, "report.updated", r, EventActor::person(owner_), false, moved, true));
    auto changed = last("report.updated").value();
    EXPECT_EQ(changed.payload["activity"], (Json{{"verb", "move"}, {"items", {"a", "b"}}}));
    EXPECT_EQ(changed.payload["canvas_change"], true);
    EXPECT_TRUE(changed.payload["author_agent_id"].is_null());
    EXPECT_EQ(changed.actor_user_id, owner_);
}

}  // namespace
}  // namespace nubo::event_builders
