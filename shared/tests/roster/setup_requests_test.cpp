// Starting a setup scan on the person's Mac: its checks in order, the aside session and run it
// queues together, and the agent's own messages of the exchange.
#include "shared/src/roster/setup_requests.hpp"

#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

namespace nubo::roster {
namespace {

using nlohmann::json;

class SetupRequests : public nubo::testing::OwnedAgentTest {
protected:
    SetupRequests() {
        mac_ = make_.device(owner_);
        exec("UPDATE world_runners SET platform = 'macos', status = 'online', last_seen_at = NOW(),"
             " capabilities = $2 WHERE id = $1",
             mac_, json{{"setup_scan", true}, {"backends", {{"claude", true}, {"omp", true}}}});
        exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent_, mac_);
        main_ = make_.session(agent_);
    }
    agents::WorldAgent agent() { return agents::get_agent_in(c_, agent_).value().value(); }
    Result<std::expected<runs::SessionRun, std::string>> start(const Uuid& person, std::vector<std::string> sources,
                                                               std::uint32_t days) {
        return start_setup_scan_in(c_, agent(), person, setup_scan::ScanRequest{std::move(sources), days});
    }

    Uuid mac_{}, main_{};
};

TEST_F(SetupRequests, QueuesOneScanOfWhatIsInstalled) {
    auto stranger = make_.person();
    auto refused = start(stranger, {"claude"}, 30);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "only the owner of this agent can ask it to read their setup");

    auto run = start(owner_, {"omp", "claude"}, 400);
    ASSERT_TRUE(run && *run) << (run ? (*run).error() : run.error().message());
    EXPECT_EQ((*run)->kind + " " + (*run)->status, "aside queued");
    EXPECT_EQ((*run)->timeout_secs, 900);
    EXPECT_TRUE((*run)->prompt.starts_with("[setup scan] Your owner asked you to look at how they already work with "
                                           "Claude Code and omp over the last 365 days"));
    auto session = text<json>("SELECT jsonb_build_object('asked_by', asked_by, 'dir', working_dir, 'cli', backend,"
                              " 'model', model, 'parent', parent_session_id, 'role', role)"
                              " FROM agent_sessions WHERE id = $1",
                              (*run)->session_id);
    EXPECT_EQ(session, (json{{"asked_by",
                              {{"kind", "setup_scan"},
                               {"lean", true},
                               {"user_id", core::to_string(owner_)},
                               {"sources", {"claude", "omp"}},
                               {"days", 365}}},
                             {"dir", "agents/" + core::to_string(agent_) + "/setup-scan"},
                             {"cli", "claude"},
                             {"model", "sonnet"},
                             {"parent", core::to_string(main_)},
                             {"role", "aside"}}));

    // The checks in their order: what is picked must be installed, then no scan may be under way.
    struct Case {
        std::vector<std::string> sources;
        std::string refusal;
    };
    for (const auto& c : std::vector<Case>{{{"codex"}, "None of the CLIs you picked is installed on your Mac."},
                                           {{"claude"}, "I am already looking at your setup; my suggestions will show "
                                                        "up here soon."}}) {
        auto again = start(owner_, c.sources, 30);
        ASSERT_TRUE(again && !*again);
        EXPECT_EQ((*again).error(), c.refusal);
    }
    EXPECT_EQ(count("SELECT count(*) FROM agent_sessions WHERE role = 'aside'"), 1);

    // Once that run has ended a new scan may start; a paused agent may not.
    exec("UPDATE session_runs SET status = 'completed' WHERE id = $1", (*run)->id);
    exec("UPDATE agent_profiles SET paused_reason = 'budget' WHERE id = $1", agent_);
    auto paused = start(owner_, {"claude"}, 30);
    ASSERT_TRUE(paused && !*paused);
    EXPECT_EQ((*paused).error(), "I cannot look right now: your main agent is paused: budget.");
    exec("UPDATE agent_profiles SET paused_reason = NULL WHERE id = $1", agent_);
    auto next = start(owner_, {"claude"}, 30);
    ASSERT_TRUE(next && *next);
}

TEST_F(SetupRequests, TheAgentsNoteIsAnnouncedWithIt) {
    auto said = post_setup_note_in(c_, agent(), "hello");
    ASSERT_TRUE(said) << said.error().message();
    EXPECT_EQ(text<json>("SELECT jsonb_build_object('kind', author_kind, 'by', author_agent_id, 'meta', meta)"
                         " FROM agent_messages WHERE id = $1",
                         *said),
              (json{{"kind", "agent"}, {"by", core::to_string(agent_)}, {"meta", json::object()}}));
    EXPECT_EQ(text<json>("SELECT payload FROM world_events WHERE type = 'message.created' AND agent_id = $1", agent_),
              (json{{"message_id", core::to_string(*said)}, {"author", "Ada"}, {"author_kind", "agent"},
                    {"body", "hello"}}));
}

}  // namespace
}  // namespace nubo::roster
