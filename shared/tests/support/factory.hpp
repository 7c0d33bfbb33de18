#pragma once
// The one place where tests make the rows they act on: people, organisations and their members,
// agents, devices, sessions, runs and quests. Each takes what a test cares about and fills the
// rest; a new column changes this file only. Rows go through the session given (a connection, or
// a test's open transaction); a failure throws, which fails the test with the database's words.
#include "core/db/session.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nubo::testing {

struct PersonSpec {
    std::optional<std::string> name{};
    std::optional<std::string> email{};
};

struct AgentSpec {
    std::optional<Uuid> owner{};
    std::optional<Uuid> org{};  // none: the one the database picks for the owner
    std::string visibility = "private";
    std::optional<std::string> name{};  // none: its slug
    std::optional<std::string> slug{};  // none: a new one
};

struct SessionSpec {
    std::string role = "main";
    std::string status = "active";
    std::optional<Uuid> parent{};
    std::optional<Uuid> quest{};
    std::optional<Uuid> device{};
};

struct RunSpec {
    std::string kind = "turn";
    std::string status = "queued";
    std::optional<Uuid> quest{};
};

struct QuestSpec {
    std::string title = "quest";
    std::optional<Uuid> agent{};  // the agent it is assigned to
    std::string pace = "normal";
    std::string status = "todo";
    std::optional<Timestamp> updated_at{};  // none: now (later updates always set it to now)
    std::optional<Uuid> id{};               // none: a new one
};

class Factory {
public:
    explicit Factory(core::db::Session& s) : s_(s) {}

    Uuid person(const PersonSpec& spec = {}) {
        return one("INSERT INTO users (name, email) VALUES ($1, $2) RETURNING id", spec.name, spec.email);
    }

    // A new organisation; a slug is made up when none is given.
    Uuid org(std::string slug = {}) {
        if (slug.empty()) slug = "org-" + unique();
        return one("INSERT INTO orgs (slug, name) VALUES ($1, $1) RETURNING id", slug);
    }

    void member(const Uuid& org, const Uuid& user, const std::string& role,
                std::optional<Timestamp> joined_at = std::nullopt) {
        must(s_.exec("INSERT INTO org_members (org_id, user_id, role, joined_at) "
                     "VALUES ($1, $2, $3, COALESCE($4, NOW()))",
                     org, user, role, joined_at));
    }

    Uuid agent(const AgentSpec& spec = {}) {
        auto slug = spec.slug.value_or("a" + unique());
        return one("INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, org_id, visibility) "
                   "VALUES ($1, $2, 'codex', 'm', $3, $4, $5) RETURNING id",
                   slug, spec.name.value_or(slug), spec.owner, spec.org, spec.visibility);
    }

    // A device (runner) of the person, with a token digest of its own.
    Uuid device(const Uuid& owner) {
        return one("INSERT INTO world_runners (owner_user_id, name, token_hash) "
                   "VALUES ($1, 'mac', decode(md5(random()::text) || md5(random()::text), 'hex')) RETURNING id",
                   owner);
    }

    Uuid session(const Uuid& agent, const SessionSpec& spec = {}) {
        return one("INSERT INTO agent_sessions (agent_id, role, backend, model, status, parent_session_id, task_id, "
                   "runner_id) VALUES ($1, $2, 'codex', 'm', $3, $4, $5, $6) RETURNING id",
                   agent, spec.role, spec.status, spec.parent, spec.quest, spec.device);
    }

    Uuid run(const Uuid& session, const Uuid& agent, const RunSpec& spec = {}) {
        return one("INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, prompt) "
                   "VALUES ($1, $2, $3, $4, $5, 'p') RETURNING id",
                   session, agent, spec.quest, spec.kind, spec.status);
    }

    Uuid quest(const Uuid& user, const QuestSpec& spec = {}) {
        return one("INSERT INTO agent_tasks (id, user_id, title, assigned_agent_id, pace, status, updated_at) "
                   "VALUES (COALESCE($7, gen_random_uuid()), $1, $2, $3, $4, $5, COALESCE($6, NOW())) RETURNING id",
                   user, spec.title, spec.agent, spec.pace, spec.status, spec.updated_at, spec.id);
    }

private:
    template <class T>
    static T must(Result<T> r) {
        if (!r) throw std::runtime_error(r.error().what());
        return std::move(*r);
    }
    template <class... A>
    Uuid one(std::string_view sql, const A&... args) {
        return must(s_.query_scalar<Uuid>(sql, args...));
    }
    static std::string unique() { return core::to_string(core::new_uuid()).substr(0, 12); }

    core::db::Session& s_;
};

}  // namespace nubo::testing
