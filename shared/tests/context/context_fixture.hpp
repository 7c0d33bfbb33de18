#pragma once
// An agent of a person on a database of its own, with the few rows the context tests shape by
// hand: a main session on a chosen back-end, runs with their texts at fixed instants, inbox items.
#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/factory.hpp"
#include "shared/tests/support/must.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nubo::testing {

class ContextStore : public ::testing::Test {
protected:
    ContextStore() {
        owner_ = make_.person();
        agent_ = make_.agent({.owner = owner_});
    }

    template <class T, class... A>
    T value(std::string_view sql, const A&... args) {
        return must(db_.query_scalar<T>(sql, args...));
    }
    template <class... A>
    void exec(std::string_view sql, const A&... args) {
        must(db_.exec(sql, args...));
    }
    agents::WorldAgent profile() { return must(agents::get_agent_in(db_, agent_)).value(); }
    runs::AgentSession session(const Uuid& id) { return must(runs::get_session_in(db_, id)).value(); }
    Uuid main_session(std::optional<std::string> cli_session = "thread-1", std::string backend = "codex") {
        auto id = make_.session(agent_);
        exec("UPDATE agent_sessions SET cli_session_id = $2, backend = $3 WHERE id = $1", id, cli_session, backend);
        return id;
    }
    void inbox(std::string_view kind, std::string_view status = "pending") {
        exec("INSERT INTO agent_inbox (agent_id, kind, payload, status) VALUES ($1, $2, '{}', $3)", agent_, kind,
             status);
    }
    std::int64_t inbox_count(std::string_view kind) {
        return value<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE agent_id = $1 AND kind = $2", agent_, kind);
    }
    // A run with its texts, created `seconds` after a fixed instant.
    Uuid run(const Uuid& session, std::string prompt, std::optional<std::string> output, int seconds,
             std::string kind = "turn", std::string status = "completed") {
        auto id = make_.run(session, agent_, {.kind = kind, .status = status});
        exec("UPDATE session_runs SET prompt = $2, output = $3, "
             "created_at = '2026-01-01T00:00:00Z'::timestamptz + make_interval(secs => $4) WHERE id = $1",
             id, prompt, output, static_cast<std::int32_t>(seconds));
        return id;
    }

    std::string url_ = nubo::testing::fresh_database();
    core::db::Conn db_ = nubo::testing::open_conn(url_);
    world::WorldStore store_{nubo::testing::open_pool(url_)};
    nubo::testing::Factory make_{db_};
    Uuid owner_, agent_;
};

}  // namespace nubo::testing
