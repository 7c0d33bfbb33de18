#include "shared/src/run_request/run_request.hpp"

#include "core/text.hpp"

#include <array>
#include <limits>

namespace nubo::run_request {

namespace {

constexpr std::array<const char*, 5> kTextKeys = {"from", "text", "brief", "findings", "focus"};

std::optional<std::string> given(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    auto t = core::text::trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// The text fields in the order of kTextKeys.
template <class R>
auto text_fields(R& r) {
    return std::array{&r.from, &r.text, &r.brief, &r.findings, &r.focus};
}

bool read_text(const nlohmann::json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool read_retry(const nlohmann::json& v, std::uint32_t& out) {
    if (v.is_null()) return true;
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
        return true;
    }
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
        v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(v.get<std::int64_t>());
        return true;
    }
    return false;
}

}  // namespace

RunRequest RunRequest::task(std::optional<std::string_view> text, std::optional<std::string_view> brief) {
    RunRequest r;
    r.text = given(text);
    r.brief = given(brief);
    return r;
}

RunRequest RunRequest::asked(std::string_view from, std::optional<std::string_view> text) {
    RunRequest r;
    r.from = given(from);
    r.text = given(text);
    return r;
}

RunRequest RunRequest::review(std::optional<std::string_view> focus) {
    RunRequest r;
    r.focus = given(focus);
    return r;
}

RunRequest RunRequest::fix(std::string_view findings) {
    RunRequest r;
    r.from = "Reviewer";
    r.findings = given(findings);
    return r;
}

nlohmann::json RunRequest::value() const {
    auto out = nlohmann::json::object();
    auto fields = text_fields(*this);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (*fields[i]) out[kTextKeys[i]] = **fields[i];
    if (retry != 0) out["retry"] = retry;
    return out;
}

RunRequest RunRequest::from_value(const std::optional<nlohmann::json>& value) {
    RunRequest r;
    if (!value) return r;
    auto fields = text_fields(r);
    bool ok = true;
    if (value->is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (auto it = value->find(kTextKeys[i]); it != value->end()) ok = ok && read_text(*it, *fields[i]);
        if (auto it = value->find("retry"); it != value->end()) ok = ok && read_retry(*it, r.retry);
    } else if (value->is_array()) {
        if (value->size() > 6) return {};
        for (std::size_t i = 0; i < value->size(); ++i)
            ok = ok && (i < fields.size() ? read_text((*value)[i], *fields[i]) : read_retry((*value)[i], r.retry));
    }
    return ok ? r : RunRequest{};
}

}  // namespace nubo::run_request
