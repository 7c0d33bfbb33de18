#include "agent/src/claude/stream.hpp"

#include "core/crypto/encoding.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>

namespace nubo::claude {

namespace {

using nlohmann::json;

const json* at(const json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const json& v, const char* key) {
    auto p = at(v, key);
    if (!p || !p->is_string()) return std::nullopt;
    return p->get<std::string>();
}

std::optional<std::uint64_t> count_at(const json& v, const char* key) {
    auto p = at(v, key);
    if (!p) return std::nullopt;
    if (p->is_number_unsigned()) return p->get<std::uint64_t>();
    if (p->is_number_integer() && p->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(p->get<std::int64_t>());
    return std::nullopt;
}

std::uint64_t tokens(const json& usage, const char* key) { return count_at(usage, key).value_or(0); }

const json* message_part(const json& line, const char* key) {
    auto message = at(line, "message");
    return message ? at(*message, key) : nullptr;
}

template <class E>
void send(const cli::EventSender* events, E event) {
    if (events) events->send(cli::StreamEvent{std::move(event)});
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string media_type(const std::filesystem::path& image) {
    auto ext = core::text::lower_ascii(image.extension().string());
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    return "image/png";
}

}  // namespace

std::string background_note(const std::vector<std::string>& descriptions) {
    return "[background tasks still running]\nYour turn ended while these background tasks were still running: " +
           joined(descriptions, "; ") +
           ". Nubo keeps this run open for them, and they stop when the run ends. Wait for them in the foreground "
           "now (block on their output, do not start them again), read the results, then finish your answer exactly "
           "as your task asks, including any report or verdict block it asks for.";
}

std::optional<std::string> Background::note(Clock::time_point now, std::optional<Clock::duration> longest) {
    if (!wait_start || !turn_end || !longest || reminded) return std::nullopt;
    if (max_turns && turns >= *max_turns) return std::nullopt;
    std::vector<std::string> running;
    for (const auto& [id, description] : tasks) running.push_back(description);

    auto waited = now > *wait_start ? now - *wait_start : Clock::duration::zero();
    if (waited >= *longest) {
        reminded = true;
        stop = true;
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(*longest).count();
        auto minutes = (secs + 59) / 60;
        std::string label = running.empty() ? "Your background tasks"
                                            : "Your background tasks (" + joined(running, "; ") + ")";
        return "[stop waiting]\n" + label + " ran for " + std::to_string(minutes) +
               " minutes, longer than Nubo waits. Stop waiting for them. Finish your answer now with what you have, "
               "say which checks did not finish, and include any report or verdict block your task asks for.";
    }
    if (!running.empty()) {
        auto idle = now > *turn_end ? now - *turn_end : Clock::duration::zero();
        if (reminders >= 3 || idle < std::chrono::seconds(20)) return std::nullopt;
        reminded = true;
        ++reminders;
        return background_note(running);
    }
    reminded = true;
    return "[background tasks finished]\nThe background tasks you were waiting on have finished. Read their output, "
           "then finish your answer exactly as your task asks, including any report or verdict block it asks for.";
}

std::uint64_t TurnReader::elapsed_ms() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool TurnReader::feed(const json& line, const cli::EventSender* events) {
    if (auto id = cli::session_id_from_init("claude", line)) {
        if (!timing.init_ms) timing.init_ms = elapsed_ms();
        if (!session_id) {
            session_id = *id;
            send(events, cli::stream::SessionStarted{*id});
        }
    }
    auto type = text_at(line, "type");
    if (!type) return false;
    if (*type == "user" || *type == "assistant") {
        if (auto uuid = text_at(line, "uuid")) last_uuid = std::move(*uuid);
    }

    if (*type == "user") {
        if (!events) return false;
        std::vector<const json*> blocks;
        if (auto content = message_part(line, "content")) {
            if (content->is_array())
                for (const auto& b : *content) blocks.push_back(&b);
            else
                blocks.push_back(content);
        }
        for (const json* block : blocks) {
            if (text_at(*block, "type") != "tool_result") continue;
            auto id = text_at(*block, "tool_use_id");
            std::string name = "unknown";
            if (id)
                if (auto known = tool_names_.find(*id); known != tool_names_.end()) name = known->second;
            std::optional<cli::FinishedTiming> timed;
            if (id) timed = tool_timings_.finish(*id);
            auto content = at(*block, "content");
            std::string summary(core::text::trim(cli::summarize_tool_output(content ? *content : json(""))));
            if (!summary.empty()) send(events, cli::stream::ToolResult{name, std::move(summary)});
            if (timed)
                send(events, cli::stream::ToolTimed{timed->id, timed->name, timed->started_at_ms, timed->duration_ms});
        }
        return false;
    }

    if (*type == "assistant") {
        auto now = elapsed_ms();
        if (!timing.first_output_ms) timing.first_output_ms = now;
        timing.last_output_ms = now;
        if (auto usage = message_part(line, "usage")) {
            auto input = tokens(*usage, "input_tokens"), created = tokens(*usage, "cache_creation_input_tokens"),
                 read = tokens(*usage, "cache_read_input_tokens");
            auto context = input + created + read;
            if (context != 0) context_tokens = context;
            auto id_value = message_part(line, "id");
            std::string id = id_value && id_value->is_string() ? id_value->get<std::string>() : std::string();
            usage_by_message_[id] = cli::Usage{input + created, read, tokens(*usage, "output_tokens"), context};
            if (events) {
                std::vector<cli::Usage> all;
                for (const auto& [k, u] : usage_by_message_) all.push_back(u);
                send(events, cli::stream::UsageUpdate{cli::Usage::sum(all)});
            }
        }
        if (auto content = message_part(line, "content"); content && content->is_array()) {
            for (const auto& block : *content) {
                if (text_at(block, "type") != "tool_use") continue;
                ++timing.tool_calls;
                std::string name = text_at(block, "name").value_or("unknown");
                if (auto id = text_at(block, "id")) {
                    tool_names_[*id] = name;
                    tool_timings_.start(*id, name);
                }
                if (events) {
                    auto input = at(block, "input");
                    send(events, cli::stream::ToolCall{name, cli::summarize_tool_input(name, input ? *input : json())});
                }
            }
        }
        return false;
    }

    if (*type == "system") {
        auto subtype = text_at(line, "subtype");
        if ((subtype == "init" || subtype == "status") && !timing.first_output_ms && expected && *expected != "default" &&
            text_at(line, "permissionMode") == "default")
            fallback_mode = "default";
        return false;
    }

    if (*type == "result") {
        timing.result_ms = elapsed_ms();
        timing.api_ms = count_at(line, "duration_api_ms");
        timing.model_turns = count_at(line, "num_turns");
        text = text_at(line, "result").value_or("");
        if (auto id = text_at(line, "session_id")) session_id = std::move(*id);
        auto cost = at(line, "total_cost_usd");
        total_cost_usd = cost && cost->is_number() ? cost->get<double>() : 0;
        auto subtype = text_at(line, "subtype");
        auto flag = at(line, "is_error");
        is_error = subtype == "error_response" || (subtype == "success" && flag && flag->is_boolean() && flag->get<bool>());
        if (auto usage = at(line, "usage")) {
            final_usage = cli::Usage{tokens(*usage, "input_tokens") + tokens(*usage, "cache_creation_input_tokens"),
                                     tokens(*usage, "cache_read_input_tokens"), tokens(*usage, "output_tokens"),
                                     context_tokens};
        }
        return true;
    }
    return false;
}

cli::CliResult TurnReader::into_result(std::int32_t exit_code) && {
    cli::CliResult r;
    r.output = std::move(text);
    r.session_id = std::move(session_id);
    r.last_message_id = std::move(last_uuid);
    r.cost_usd = total_cost_usd;
    r.usage = final_usage;
    r.exit_code = exit_code;
    return r;
}

core::Task<Result<std::string>> user_line(std::string text, std::vector<std::filesystem::path> images) {
    json content = json::array({json{{"type", "text"}, {"text", std::move(text)}}});
    for (const auto& image : images) {
        auto bytes = co_await core::blocking([&] { return core::files::read_file(image.string()); });
        if (!bytes) co_return fail(std::move(bytes.error()).add_context("Failed to read image " + image.string()));
        content.push_back(json{{"type", "image"},
                               {"source",
                                {{"type", "base64"},
                                 {"media_type", media_type(image)},
                                 {"data", core::crypto::base64_encode(*bytes)}}}});
    }
    json line{{"type", "user"}, {"message", {{"role", "user"}, {"content", std::move(content)}}}};
    co_return line.dump() + "\n";
}

std::string interrupt_line() {
    json line{{"type", "control_request"},
              {"request_id", core::to_string(core::new_uuid())},
              {"request", {{"subtype", "interrupt"}}}};
    return line.dump() + "\n";
}

core::Task<Result<void>> write_all(core::process::Pipe& pipe, const std::string& line) {
    boost::system::error_code ec;
    auto n = co_await core::asio::async_write(pipe, core::asio::buffer(line),
                                              core::asio::redirect_error(core::asio::use_awaitable, ec));
    if (ec) co_return fail(Error::os("writing to Claude Code: " + ec.message(), ec.value()));
    if (n < line.size()) co_return fail(Error::os("writing to Claude Code: write zero", EPIPE));
    co_return Result<void>{};
}

SteerState::SteerState(std::uint32_t max_turns) {
    if (max_turns != 0) background.max_turns = max_turns;
}

void SteerState::track(const json& line) {
    auto type = text_at(line, "type");
    if (type == "assistant") {
        auto parent = at(line, "parent_tool_use_id");
        if (!parent || parent->is_null()) {
            background.turn_end.reset();
            if (auto id = message_part(line, "id"); id && id->is_string()) {
                if (background.message_ids.insert(id->get<std::string>()).second) ++background.turns;
            } else {
                ++background.turns;
            }
        }
    }
    if (type == "system") {
        if (auto task = text_at(line, "task_id")) {
            auto subtype = text_at(line, "subtype");
            if (subtype == "task_notification") {
                background.tasks.erase(*task);
            } else if (subtype == "task_started") {
                auto description = text_at(line, "description").value_or("a background task");
                background.tasks[*task] = std::string(core::text::first_chars(core::text::trim(description), 120));
            }
        }
    }
    std::vector<const json*> blocks;
    if (auto content = message_part(line, "content"); content && content->is_array())
        for (const auto& b : *content) blocks.push_back(&b);
    if (type == "result") {
        open_tools.clear();
    } else if (type == "user") {
        auto replay = at(line, "isReplay");
        if (replay && replay->is_boolean() && replay->get<bool>()) {
            ++replayed;
            return;
        }
        for (const json* b : blocks)
            if (auto id = text_at(*b, "tool_use_id")) open_tools.finish(*id);
    } else if (type == "assistant") {
        for (const json* b : blocks)
            if (text_at(*b, "type") == "tool_use")
                if (auto id = text_at(*b, "id")) open_tools.start(*id);
    }
}

core::Task<Result<void>> SteerState::write(core::process::Pipe& stdin_pipe, std::string text, bool interrupt) {
    if (interrupt) {
        if (auto r = co_await write_all(stdin_pipe, interrupt_line()); !r) co_return r;
        interrupted = true;
        open_tools.clear();
        text = std::string(kStoppedStepNotice) + "\n\n" + text;
    }
    auto line = co_await user_line(std::move(text), {});
    if (!line) co_return fail(std::move(line.error()));
    if (auto r = co_await write_all(stdin_pipe, *line); !r) co_return r;
    ++written;
    co_return Result<void>{};
}

}  // namespace nubo::claude
