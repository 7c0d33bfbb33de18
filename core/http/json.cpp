#include "core/http/json.hpp"

namespace nubo::core::http {

bool is_json_content_type(std::string_view content_type) {
    auto semi = content_type.find(';');
    std::string_view mime = content_type.substr(0, semi);
    while (!mime.empty() && (mime.front() == ' ' || mime.front() == '\t')) mime.remove_prefix(1);
    while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t')) mime.remove_suffix(1);
    auto slash = mime.find('/');
    if (slash == std::string_view::npos) return false;
    if (!iequals(mime.substr(0, slash), "application")) return false;
    std::string_view sub = mime.substr(slash + 1);
    if (iequals(sub, "json")) return true;
    return sub.size() > 5 && iequals(sub.substr(sub.size() - 5), "+json");
}

json::ReadResult<JsonObject> JsonReader<JsonObject>::read(std::string_view text) {
    auto value = json::read<nlohmann::json>(text);
    if (!value) return std::unexpected(std::move(value).error());
    if (!value->is_object()) {
        json::ReadError e;
        e.kind = json::ErrorKind::data;
        e.path = "$";
        e.reason = "expected an object";
        return std::unexpected(std::move(e));
    }
    return JsonObject{std::move(*value)};
}

}  // namespace nubo::core::http
