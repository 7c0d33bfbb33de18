#include "shared/src/conversations/asides.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/conversations/memories.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/run_request/run_request.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/voice/voice_note.hpp"

namespace nubo::conversations {

namespace {

using nlohmann::json;

constexpr std::string_view kLockAgent = "SELECT id FROM agent_profiles WHERE id = $1 FOR SHARE";
constexpr std::string_view kPersona = "SELECT name, persona FROM agent_profiles WHERE id = $1";

// Without a choice, an aside that cannot fork its main session runs on this pair.
constexpr std::string_view kFallbackCli = "claude";
constexpr std::string_view kFallbackModel = "sonnet";
constexpr std::string_view kHandoffHeading = "Your notes from your main mind.";

constexpr std::string_view kForkedSentence = "This is a side conversation forked from your memory";
constexpr std::string_view kOtherModelSentence =
    "This is a quick side conversation on another model, so you only have the notes below, not your full memory";
constexpr std::string_view kAsideInstruction =
    ". Answer in your own voice, in a few sentences. Your Nubo tools work here as in your main conversation: when "
    "asked, you can create and assign quests, message agents, check on work or change settings within your powers. "
    "Do not do coding or long work yourself in this aside; hand it off with create_task. Do not add an actions "
    "block, it is ignored here.";

struct Asker {
    std::string name = "someone";
    std::optional<Uuid> user{};
    bool spoken = false;
};

Asker asker_of(const json& asked_by) {
    Asker a;
    if (!asked_by.is_object()) return a;
    if (auto it = asked_by.find("name"); it != asked_by.end() && it->is_string()) a.name = it->get<std::string>();
    if (auto it = asked_by.find("user_id"); it != asked_by.end() && it->is_string())
        a.user = core::parse_uuid(it->get<std::string>());
    if (auto it = asked_by.find("spoken"); it != asked_by.end()) a.spoken = *it == true;
    return a;
}

bool forkable(std::string_view backend) { return backend == "claude" || backend == "omp"; }

}  // namespace

Error pick_a_model_for(std::string_view cli) { return Error::refusal("pick a model for " + std::string(cli)); }

Result<runs::SessionRun> open_aside_in(core::db::Session& s, const Uuid& agent, const std::optional<std::string>& prompt,
                                       json asked_by, const std::string& question, const AsideChoice& choice,
                                       bool fork_if_able) {
    NUBO_TRY(s.query_one(kLockAgent, agent));
    auto main_session = NUBO_TRY(runs::share_main_session_in(s, agent));
    if (!main_session) return fail(Error::refusal(std::string(kNoMemoryYet)));
    const auto& main = *main_session;
    const bool chose_own = !choice.cli || *choice.cli == main.backend;
    if (!fork_if_able && !main.cli_session_id && chose_own) return fail(Error::refusal(std::string(kNoMemoryYet)));

    auto asker = asker_of(asked_by);
    if (asked_by.is_object()) asked_by["question"] = question;

    bool forks = false;
    bool other_model = false;
    std::string backend, model;
    if (fork_if_able) {
        forks = forkable(main.backend);
        backend = forks ? main.backend : std::string(kFallbackCli);
        model = forks ? main.model : std::string(kFallbackModel);
    } else if (chose_own) {
        forks = true;
        backend = main.backend;
        model = choice.model.value_or(main.model);
    } else {
        if (!choice.model) return fail(pick_a_model_for(*choice.cli));
        other_model = true;
        backend = *choice.cli;
        model = *choice.model;
    }

    std::optional<core::db::Row> persona;
    if (!forks) persona = NUBO_TRY(s.query_opt(kPersona, agent));

    runs::NewSession session{
        .agent_id = agent,
        .role = "aside",
        .backend = backend,
        .model = model,
        .parent_session_id = main.id,
        .working_dir = main.working_dir,
        .usage_baseline = forks ? main.usage_baseline : json::object(),
        .asked_by = asked_by,
    };
    auto aside = NUBO_TRY(runs::create_session_in(s, session));

    if (asker.user) {
        messages::NewMessage message{.agent_id = agent,
                                     .author_kind = "user",
                                     .author_user_id = asker.user,
                                     .body = question,
                                     .session_id = aside.id,
                                     .meta = asker.spoken ? json{{"spoken", true}} : json::object()};
        NUBO_TRY(messages::insert_message_in(s, message));
    }

    std::string text = prompt ? *prompt
                              : "[aside] " + asker.name + " pulled you aside and asks:\n" + question + "\n\n" +
                                    std::string(other_model ? kOtherModelSentence : kForkedSentence) +
                                    std::string(kAsideInstruction);
    text = voice::with_note(std::move(text), json{{"spoken", asker.spoken}});
    if (!forks && persona) {
        std::string notes;
        if (other_model) notes = "\n\n" + NUBO_TRY(handoff_memory_in(s, kHandoffHeading, agent));
        text = "You are " + persona->get<std::string>("name") + ", a resident of the Nubo. " +
               persona->get_opt<std::string>("persona").value_or("") +
               "\nYou do not have your usual memory in this conversation." + notes + "\n\n" + text;
    }

    runs::NewRun run{
        .session_id = aside.id,
        .agent_id = agent,
        .kind = "aside",
        .fork_from = forks ? std::optional<Uuid>(main.id) : std::nullopt,
        .prompt = std::move(text),
        .timeout_secs = kAsideTimeoutSecs,
        .request = run_request::RunRequest::asked(asker.name, question),
    };
    return runs::create_run_in(s, run);
}

Result<runs::SessionRun> start_aside_with_in(core::db::Session& s, const Uuid& agent,
                                             const std::optional<std::string>& prompt, json asked_by,
                                             const std::string& question, const AsideChoice& choice) {
    return open_aside_in(s, agent, prompt, std::move(asked_by), question, choice, prompt.has_value());
}

Result<runs::SessionRun> start_aside_in(core::db::Session& s, const Uuid& agent, json asked_by,
                                        const std::string& question, const AsideChoice& choice) {
    return start_aside_with_in(s, agent, std::nullopt, std::move(asked_by), question, choice);
}

}  // namespace nubo::conversations

namespace nubo::conversations {

namespace {

constexpr std::string_view kLeanNotStarted = "your main agent has not started yet; say hello to it first";

}  // namespace

std::string room_answer_workspace(const Uuid& session) { return "room-answers/" + core::to_string(session); }

Result<runs::SessionRun> start_lean_aside_with_in(core::db::Session& s, const Uuid& agent, const std::string& prompt,
                                                  json asked_by, bool room_answer) {
    auto main_session = NUBO_TRY(runs::share_main_session_in(s, agent));
    if (!main_session) return fail(Error::refusal(std::string(kLeanNotStarted)));
    const auto& main = *main_session;
    std::string backend(kFallbackCli), model(kFallbackModel);
    if (main.backend == "omp" || (main.backend == "claude" && room_answer)) {
        backend = main.backend;
        model = main.model;
    }
    if (asked_by.is_object()) asked_by["lean"] = true;
    auto id = core::new_uuid();
    runs::NewSession session{
        .agent_id = agent,
        .role = "aside",
        .backend = std::move(backend),
        .model = std::move(model),
        .parent_session_id = main.id,
        .working_dir = room_answer ? std::optional<std::string>(room_answer_workspace(id)) : main.working_dir,
        .usage_baseline = json::object(),
        .asked_by = std::move(asked_by),
        .id = id,
    };
    auto aside = NUBO_TRY(runs::create_session_in(s, session));
    return runs::create_run_in(s, runs::NewRun{.session_id = aside.id,
                                               .agent_id = agent,
                                               .kind = "aside",
                                               .prompt = prompt,
                                               .timeout_secs = kAsideTimeoutSecs});
}

Result<runs::SessionRun> start_lean_aside_in(core::db::Session& s, const Uuid& agent, const std::string& prompt,
                                             json asked_by) {
    return start_lean_aside_with_in(s, agent, prompt, std::move(asked_by), false);
}

bool toolless_aside(const std::optional<json>& asked_by) {
    if (!asked_by || !asked_by->is_object()) return false;
    return asked_by->value("guest", json()) == true || asked_by->value("lean", json()) == true;
}

std::vector<std::string> guest_history_lines(const std::vector<messages::AgentMessage>& messages, const json& request,
                                             std::string_view person) {
    std::string asking;
    if (request.is_object())
        if (auto it = request.find("message_id"); it != request.end() && it->is_string())
            asking = std::string(core::text::trim(it->get_ref<const std::string&>()));
    std::vector<std::string> out;
    for (const auto& m : messages) {
        if (core::to_string(m.id) == asking || m.session_role == "aside") continue;
        out.push_back((m.author_kind == "user" ? std::string(person) : std::string("You")) + ": " + m.body);
    }
    return out;
}

}  // namespace nubo::conversations
