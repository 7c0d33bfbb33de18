#include "core/http/extract.hpp"

#include "core/http/json.hpp"
#include "core/json/path.hpp"
#include "core/log/log.hpp"

namespace nubo::core::http {

Response refusal(int status, std::string_view reason) { return Response::text(std::string(reason), status); }

Response body_too_large() { return refusal(413, "The request body is larger than this route accepts."); }

namespace detail {

namespace {
// The client's own text quoted back with its control characters (C0, DEL, C1) written as escapes,
// so that no NUL or terminal escape travels on in the answer.
std::string without_controls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        unsigned code = 0;
        if (c < 0x20 || c == 0x7f) {
            code = c;
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            code = static_cast<unsigned char>(text[++i]);
        } else {
            out += text[i];
            continue;
        }
        out += "\\u00";
        out += kHex[code >> 4];
        out += kHex[code & 0xf];
    }
    return out;
}
}  // namespace

Response bad_path_param(const Request& req, std::size_t i, const Error& why) {
    return refusal(400, "Invalid path parameter {" + std::string(req.path_param_name(i)) +
                            "}: " + without_controls(why.what()));
}

Result<void> check_param_count(const RouteShape& route, std::size_t wanted) {
    if (route.param_count == wanted) return {};
    return fail("the handler reads " + std::to_string(wanted) + " path parameters, the path has " +
                std::to_string(route.param_count));
}

Response missing_extension() {
    log::error("nubo::http", "A handler needs a value that no layer attached to its request");
    return Response(500);
}

std::optional<Response> json_body_refusal(const Request& req) {
    auto type = req.header("content-type");
    if (!type || !is_json_content_type(*type))
        return refusal(415, "The request body must be JSON, sent with content-type application/json.");
    if (req.body_too_large()) return body_too_large();
    return std::nullopt;
}

Response json_error_refusal(const json::ReadError& e) {
    // "usage.output_tokens: expected ... at line 1, column 60": the path without the root's "$",
    // none for the whole body (and a missing member names itself in the words).
    std::string text = e.is_syntax() ? "Failed to parse the request body as JSON: "
                                     : "Failed to deserialize the JSON body into the target type: ";
    std::string_view path = e.path;
    if (path.starts_with(json::kRootPath)) path.remove_prefix(json::kRootPath.size());
    if (path.starts_with('.')) path.remove_prefix(1);
    if (!path.empty() && !e.is_syntax()) {
        text += path;
        text += ": ";
    }
    text += e.reason;
    if (e.position.known()) {
        text += ' ';
        text += json::location_text(e.position.line, e.position.column);
    }
    return refusal(e.is_syntax() ? 400 : 422, text);
}

}  // namespace detail

Result<QueryParams> QueryParams::parse(std::string_view raw) {
    QueryParams out;
    while (!raw.empty()) {
        auto amp = raw.find('&');
        auto item = raw.substr(0, amp);
        if (!item.empty()) {
            auto eq = item.find('=');
            auto name = percent_decode(item.substr(0, eq), true);
            if (!name) return std::unexpected(std::move(name).error());
            std::string value;
            if (eq != std::string_view::npos) {
                auto v = percent_decode(item.substr(eq + 1), true);
                if (!v) return std::unexpected(std::move(v).error());
                value = std::move(*v);
            }
            out.pairs_.emplace_back(std::move(*name), std::move(value));
        }
        if (amp == std::string_view::npos) break;
        raw.remove_prefix(amp + 1);
    }
    return out;
}

std::optional<std::string_view> QueryParams::get(std::string_view name) const {
    for (const auto& [k, v] : pairs_)
        if (k == name) return v;
    return std::nullopt;
}

std::vector<std::string_view> QueryParams::get_all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [k, v] : pairs_)
        if (k == name) out.emplace_back(v);
    return out;
}

std::expected<Bytes, Response> Extract<Bytes>::from(Request& req) {
    if (req.body_too_large()) return std::unexpected(body_too_large());
    return Bytes{std::move(req.body())};
}

std::expected<Text, Response> Extract<Text>::from(Request& req) {
    if (req.body_too_large()) return std::unexpected(body_too_large());
    if (!valid_utf8(req.body())) return std::unexpected(refusal(400, "The request body is not UTF-8 text."));
    return Text{std::move(req.body())};
}

}  // namespace nubo::core::http
