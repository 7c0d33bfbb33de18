// An agent's notes: found, checked, saved, kept line by line from quick chats, given to starter
// agents and appended to prompts.
#include "shared/src/kit/notes.hpp"

#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/quests/fork_memory.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::kit {
namespace {

using testing::record_test::ok;

std::string file(const std::string& name, const std::string& rest) {
    return "---\nname: " + name + "\ndescription: d\n---\n" + rest;
}

TEST(NotesText, Checks) {
    auto exact = file("ada-notes", "");
    exact += std::string(kMostNotesBytes - exact.size(), 'x');
    EXPECT_EQ(ok(check_notes("ada-notes", exact)), "d");
    EXPECT_EQ(check_notes("ada-notes", exact + "x").error().message(), "notes are 8193 bytes; keep them under 8192");

    const struct {
        std::string text, error;
    } refusals[] = {
        {file("Ada-notes", "x\n"),
         "start with frontmatter whose name is ada-notes: ---\\nname: ada-notes\\ndescription: ...\\n---"},
        {"---\nname: ada-notes\n---\nx\n", "add a description to the frontmatter"},
        {file("ada-notes", " \n"), "add your notes below the frontmatter"},
    };
    for (const auto& r : refusals) EXPECT_EQ(check_notes("ada-notes", r.text).error().message(), r.error) << r.text;
}

TEST(NotesText, Memory) {
    EXPECT_EQ(quests::with_memory("# N\n\n", "- a"), "# N\n\n## Remembered from quick chats\n- a\n");
    EXPECT_EQ(quests::with_memory("# N\n\n## Remembered from quick chats\n- a\n", "- b"),
              "# N\n\n## Remembered from quick chats\n- a\n- b\n");
    EXPECT_EQ(quests::with_memory("## Remembered from quick chats\n- a\n\n## Lessons\n- l\n", "- b"),
              "## Remembered from quick chats\n- a\n- b\n\n## Lessons\n- l\n");

    EXPECT_EQ(with_notes("p", std::nullopt), "p");
    EXPECT_EQ(with_notes("p", " \n "), "p");
    std::string six(5999, 'x');
    six += "é";
    EXPECT_EQ(with_notes("p", six), "p\n\nYour notes:\n" + six);
    EXPECT_EQ(with_notes("p", six + "y"), "p\n\nYour notes:\n" + six + "\n[notes shortened]");
}

class Notes : public testing::record_test::RecordTest {
protected:
    Uuid pat_ = user("Pat");
    Uuid org_ = make_.org();
    Uuid ada_ = make_.agent({.owner = pat_, .org = org_, .name = "Ada Lovelace", .slug = "ada"});

    agents::WorldAgent agent(const Uuid& id) { return *ok(agents::get_agent_in(db_, id)); }
    Result<void> remember(const std::string& line) {
        return db_.transaction([&](core::db::Tx& tx) { return remember_line_in(tx, agent(ada_), pat_, line); });
    }
};

TEST_F(Notes, RememberedLinesMakeAndGrowTheNotes) {
    ok(remember("likes tea"));
    auto notes = ok(own_notes_skill_in(db_, ada_, pat_));
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->name, "ada-notes");
    EXPECT_EQ(notes->scope, "agent");
    EXPECT_EQ(notes->body,
              "---\nname: ada-notes\ndescription: Ada Lovelace's working notes, read before every job: role, people, open "
              "threads and lessons.\n---\n# Ada Lovelace's notes\n\n## Remembered from quick chats\n- likes tea\n");
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'skill.updated' AND agent_id = $1 "
                                   "AND (payload->>'created')::bool AND (payload->>'quiet')::bool",
                                   ada_),
              1);
    ok(remember("hates noise"));
    EXPECT_TRUE(ok(own_notes_skill_in(db_, ada_, pat_))->body.ends_with("- likes tea\n- hates noise\n"));
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'skill.updated'"), 2);

    auto full = remember(std::string(kMostNotesBytes, 'x'));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "Ada Lovelace's notes are full, so nothing was saved; tidy them first");
}

TEST_F(Notes, SharedNotesAreNobodysAndBlockTheName) {
    ok(remember("one"));
    auto bea = make_.agent({.owner = pat_, .org = org_, .name = "Bea"});
    auto skill = ok(own_notes_skill_in(db_, ada_, pat_))->id;
    exec("INSERT INTO agent_skills (agent_id, skill_id) VALUES ($1, $2)", bea, skill);
    EXPECT_FALSE(ok(own_notes_skill_in(db_, ada_, pat_)));
    auto again = remember("two");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "a skill named ada-notes already exists and is not yours to edit");
    auto update = save_own_notes_in(db_, ada_, pat_, skill, "ada-notes", "d", file("ada-notes", "x\n"));
    EXPECT_EQ(update.error().message(), "your notes skill changed hands; try again");
}

TEST_F(Notes, StarterAgentsGetNotesOnce) {
    auto give = [&](const Uuid& id) {
        return ok(db_.transaction([&](core::db::Tx& tx) { return give_notes_in(tx, agent(id), pat_, "scout", "reads"); }));
    };
    EXPECT_TRUE(give(ada_));
    auto notes = ok(own_notes_skill_in(db_, ada_, pat_));
    ASSERT_TRUE(notes);
    EXPECT_NE(notes->body.find("Ada Lovelace is the scout: reads."), std::string::npos);
    EXPECT_FALSE(give(ada_));

    // A new agent of the same handle gets the old notes back, unchanged.
    exec("UPDATE world_skills SET body = $2 WHERE id = $1", notes->id, file("ada-notes", "kept\n"));
    exec("DELETE FROM agent_profiles WHERE id = $1", ada_);
    auto heir = make_.agent({.owner = pat_, .org = org_, .name = "Ada", .slug = "ada"});
    EXPECT_TRUE(give(heir));
    EXPECT_EQ(ok(own_notes_skill_in(db_, heir, pat_))->body, file("ada-notes", "kept\n"));
}

}  // namespace
}  // namespace nubo::kit
