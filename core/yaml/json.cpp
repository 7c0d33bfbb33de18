#include "core/yaml/json.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nubo::core::yaml {

namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";

bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<nlohmann::json> integer(std::string_view s) {
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    if (!digits(body)) return std::nullopt;
    if (s[0] == '+') s.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc{} && end == s.data() + s.size()) return nlohmann::json(v);
    return std::nullopt;
}

// [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
std::optional<nlohmann::json> floating(std::string_view s) {
    std::string_view r = s;
    if (!r.empty() && (r[0] == '+' || r[0] == '-')) r.remove_prefix(1);
    std::size_t i = 0;
    auto run = [&] {
        std::size_t from = i;
        while (i < r.size() && r[i] >= '0' && r[i] <= '9') ++i;
        return i - from;
    };
    std::size_t whole = run();
    std::size_t fraction = 0;
    if (i < r.size() && r[i] == '.') {
        ++i;
        fraction = run();
    }
    if (whole == 0 && fraction == 0) return std::nullopt;
    if (i < r.size() && (r[i] == 'e' || r[i] == 'E')) {
        ++i;
        if (i < r.size() && (r[i] == '+' || r[i] == '-')) ++i;
        if (run() == 0) return std::nullopt;
    }
    if (i != r.size()) return std::nullopt;
    if (s[0] == '+') s.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc{} && end == s.data() + s.size()) return nlohmann::json(v);
    return std::nullopt;
}

nlohmann::json scalar(const Node& n) {
    if (n.is_null() || n.is_empty()) return nullptr;
    bool plain = n.style == ScalarStyle::plain && n.tag.empty();
    if (n.tag == kStrTag || (!plain && n.tag != kBoolTag && n.tag != kIntTag && n.tag != kFloatTag)) return n.text;
    const std::string& t = n.text;
    if (t == "true" || t == "True" || t == "TRUE") return true;
    if (t == "false" || t == "False" || t == "FALSE") return false;
    if (auto v = integer(t)) return *v;
    if (auto v = floating(t)) return *v;
    return t;
}

}  // namespace

nlohmann::json to_json(const Node& node) {
    switch (node.kind) {
        case Kind::scalar: return scalar(node);
        case Kind::sequence: {
            auto out = nlohmann::json::array();
            for (const auto& item : node.items) out.push_back(to_json(item));
            return out;
        }
        case Kind::mapping: {
            auto out = nlohmann::json::object();
            for (const auto& e : node.entries) {
                std::string key = e.key.is_scalar() ? e.key.text : to_json(e.key).dump();
                out[key] = to_json(e.value);
            }
            return out;
        }
    }
    return nullptr;
}

}  // namespace nubo::core::yaml
