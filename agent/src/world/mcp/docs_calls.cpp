// Documentation, cards, media and the files people attach.
#include "agent/src/world/mcp/calls.hpp"
#include "core/http/client.hpp"
#include "core/http/response.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/app_links/app_links.hpp"
#include "shared/src/features/features.hpp"
#include "shared/src/messages/posting.hpp"
#include "shared/src/ui_cards/ui_cards.hpp"

#include <fmt/format.h>

#include <chrono>

namespace nubo::mcp {

namespace {

constexpr std::size_t kMostDocBytes = 120000;
constexpr std::string_view kCutMarker = "\n\n[cut here: read single pages instead]";
constexpr std::chrono::seconds kDocsTimeout{15};
constexpr std::string_view kFeaturesPath = "/features.txt";

// Uploads live on the owner's own device; a run elsewhere cannot reach them.
core::Task<Reply> get_upload(const Server&, json) {
    co_return fail("get_upload only works in a quest running on your owner's own device");
}

core::Task<Reply> share_link_body(const Server& server, json arguments) {
    co_return co_await server.share_link(std::move(arguments));
}

Reply show_ui_in(core::db::Session& s, const Server* self, const json& arguments) {
    auto summary = NUBO_TRY(required_text(arguments, "summary"));
    auto* described = arg_value(arguments, "spec");
    if (!described) return fail("spec is required");
    auto card = NUBO_TRY(ui_cards::normalize(*described));
    const auto& me = self->agent;
    messages::AgentNote note{.to = me.id,
                             .from = me.id,
                             .name = me.name,
                             .slug = me.slug,
                             .body = summary,
                             .meta = {{"kind", "ui"}, {"ui", std::move(card)}},
                             .wake = false};
    auto message = NUBO_TRY(messages::post_agent_note_in(s, note));
    return fmt::format(
        "Showed the card in your chat as msg:{}. When they answer, it reaches you as a reply quoting your summary. Do "
        "not repeat its content in your reply.",
        short_id(message.id));
}

core::Task<Reply> read_docs_body(const Server&, json arguments) {
    co_return co_await read_docs(arg_text(arguments, "page").value_or(""));
}

}  // namespace

Result<std::string> docs_path(std::string_view page) {
    auto given = core::text::trim(page);
    std::string_view name = given;
    if (auto at = name.find("/docs"); at != std::string_view::npos) {
        name = name.substr(at + 5);
        name = name.substr(0, name.find_first_of("?#"));
        while (name.starts_with('/')) name.remove_prefix(1);
    }
    while (name.ends_with('/')) name.remove_suffix(1);
    while (name.ends_with(".md")) name.remove_suffix(3);
    auto lower = core::text::lower_ascii(name);
    if (lower.empty() || lower == "list" || lower == "index") return std::string("/llms.txt");
    if (lower == "all" || lower == "full") return std::string("/llms-full.txt");
    if (lower == "features") return std::string(kFeaturesPath);
    if (lower == "introduction") return std::string("/docs.md");
    for (char c : lower)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return fail(fmt::format("not a Nubo docs page: {}. Leave page empty to see the list.", given));
    return fmt::format("/docs/{}.md", lower);
}

core::Task<Result<std::string>> read_docs(std::string page) {
    auto path = docs_path(page);
    if (!path) co_return std::unexpected(std::move(path.error()));
    if (*path == kFeaturesPath) co_return features::docs("your person");
    auto address = app_links::docs_url() + *path;
    core::http::ClientRequest request("GET", address);
    request.headers.emplace_back("Accept", "text/markdown, text/plain");
    request.timeout = kDocsTimeout;
    auto answer = co_await core::http::fetch(std::move(request));
    if (!answer) co_return fail(fmt::format("could not reach the docs at {}: {}", address, answer.error().what()));
    if (answer->status == 404) co_return fail(fmt::format("no docs page at {}. Leave page empty to see the list.", address));
    if (answer->status < 200 || answer->status > 299)
        co_return fail(fmt::format("the docs at {} answered {} {}", address, answer->status,
                                   core::http::reason_phrase(static_cast<int>(answer->status))));
    auto text = std::move(answer->body);
    if (text.size() > kMostDocBytes) {
        text.resize(core::char_floor(text, kMostDocBytes));
        text += kCutMarker;
    }
    co_return text;
}

const Bodies& docs_bodies() {
    static const Bodies table = {{"get_upload", &get_upload}, {"read_docs", &read_docs_body},
                                 {"share_link", &share_link_body},
                                 {"show_ui", &store_body<show_ui_in>}};
    return table;
}

}  // namespace nubo::mcp
