// Handing an attempt to the coach: the event gathers the attempt, its history, its picture and
// its author, and queues it for the coach.
#include "shared/src/practice/ready.hpp"

#include "shared/src/practice/strokes.hpp"
#include "shared/src/reports/report.hpp"
#include "core/tests/support/run.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::practice {
namespace {

using nlohmann::json;
using testing::record_test::ok;

const Uuid kOrg = *core::parse_uuid("00000000-0000-0000-0000-000000000001");

class Ready : public testing::record_test::RecordTest {
protected:
    Uuid person_ = user(std::nullopt);
    Uuid coach_ = agent(person_, "Coach");
    reports::Report workspace_ = make_workspace();

    reports::Report make_workspace() {
        auto row = ok(db_.query_one(
            "INSERT INTO world_reports (owner_user_id, title, slug, body, kind, practice, org_id) "
            "VALUES ($1, 'Hands', 'hands', '', 'canvas', '{\"subject\": \"drawing\"}', $2) RETURNING *",
            person_, kOrg));
        return reports::Report::from_row(row);
    }

    Uuid attempt(std::int32_t n, std::optional<Uuid> image = std::nullopt) {
        return scalar<Uuid>(
            "INSERT INTO world_practice_attempts (report_id, user_id, subject, coach_agent_id, n, strokes, "
            "image_upload_id) VALUES ($1, $2, 'drawing', $3, $4, '{\"strokes\": [{}, {}]}', $5) RETURNING id",
            workspace_.id, person_, agent(person_, "Someone else"), n, image);
    }

    json announce(const Uuid& id, const Strokes& strokes) {
        ok(emit_ready_in(db_, workspace_, strokes, id, coach_));
        return scalar<json>("SELECT payload FROM world_events WHERE type = 'practice.ready' ORDER BY seq DESC LIMIT 1");
    }
};

TEST_F(Ready, TheFirstAttemptWithoutPictureOrName) {
    auto id = attempt(1);
    auto payload = announce(id, Strokes{100, 100, {}});
    EXPECT_EQ(payload["history"], json::array());
    EXPECT_TRUE(payload["image_upload_id"].is_null());
    EXPECT_EQ(payload["attachments"], json::array());
    EXPECT_EQ(payload["author"], "Your person");
    EXPECT_EQ(payload["stroke_count"], 0) << "the strokes given, not the stored ones";
    EXPECT_EQ(payload["coach_agent_id"], core::to_string(coach_));
    EXPECT_EQ(payload["subject"], "drawing");

    auto row = ok(db_.query_one("SELECT agent_id, actor_user_id, seq FROM world_events WHERE type = 'practice.ready'"));
    EXPECT_EQ(row.get<Uuid>("agent_id"), coach_) << "the coach given, even when the attempt names another";
    EXPECT_EQ(row.get<Uuid>("actor_user_id"), person_);
    EXPECT_EQ(scalar<Uuid>("SELECT agent_id FROM agent_inbox WHERE event_seq = $1 AND kind = 'practice.ready'",
                           row.get<std::int64_t>("seq")),
              coach_);

    announce(id, Strokes{100, 100, {}});
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE kind = 'practice.ready'"), 2);
}

TEST_F(Ready, TheSeventhAttemptListsFiveEarlierOnesAndItsPicture) {
    for (std::int32_t n = 1; n <= 6; ++n) attempt(n);
    auto upload = scalar<Uuid>(
        "INSERT INTO world_uploads (mime, name, size, bytes) VALUES ('image/png', 'hands.png', 1, '\\x00') RETURNING id");
    auto seventh = attempt(7, upload);
    exec("UPDATE users SET name = 'Pia' WHERE id = $1", person_);
    auto payload = announce(seventh, Strokes{100, 100, {Stroke{"pen", "w-ink", std::nullopt, 2, {{1, 1}}}}});
    std::vector<int> numbers;
    for (const auto& h : payload["history"]) numbers.push_back(h["n"].get<int>());
    EXPECT_EQ(numbers, (std::vector<int>{6, 5, 4, 3, 2}));
    EXPECT_EQ(payload["history"][0]["line"], "#6 waiting (2 strokes)");
    EXPECT_EQ(payload["attachments"],
              json::array({{{"id", core::to_string(upload)}, {"mime", "image/png"}, {"name", "hands.png"}}}));
    EXPECT_EQ(payload["author"], "Pia");
    EXPECT_EQ(payload["stroke_count"], 1);

    exec("DELETE FROM world_uploads WHERE id = $1", upload);
    exec("UPDATE world_practice_attempts SET image_upload_id = NULL WHERE id = $1", seventh);
    auto unknown = core::new_uuid();
    auto missing = nubo::testing::run_task(store_.transact(emit_ready_in, workspace_, Strokes{}, unknown, coach_));
    EXPECT_FALSE(missing) << "an unknown attempt is an error and writes nothing";
}

}  // namespace
}  // namespace nubo::practice
