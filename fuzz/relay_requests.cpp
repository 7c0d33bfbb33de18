// What a job's tool server sends the runner's socket, and what a chat shell prints: any JSON
// value is stamped, unwrapped and looked at for local files without a throw, its offline answer
// writes as JSON; and any text fed in pieces to the stream redactor never lets a secret through.
#include "agent/src/remote_runner/mcp_relay.hpp"
#include "agent/src/remote_runner/media.hpp"
#include "shared/src/redaction/redactor.hpp"

#include "core/json/parse.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto doc = core::json::parse(text, core::json::Repeats::last_wins)) {
        auto request = doc->value();
        mcp::Delivery(mcp::Delivery::index).stamp(request);
        mcp::unwrap_use_tool(request);
        (void)remote_runner::media::wants_upload(request);
        (void)remote_runner::media::wants_files(request);
        (void)remote_runner::media::upload_id(request);
        if (auto reply = remote_runner::offline_reply(request)) (void)reply->dump();
    }

    // The first byte picks where the text is cut into pieces.
    if (size < 1) return 0;
    const std::vector<std::string> secrets{"secret99", "ret9", "cretcret"};
    redaction::StreamRedactor stream{redaction::Redactor(secrets)};
    std::string out;
    std::size_t step = data[0] % 7 + 1;
    for (std::size_t at = 1; at < size; at += step) out += stream.push(text.substr(at, step));
    out += stream.finish();
    for (const auto& s : secrets)
        if (out.find(s) != std::string::npos) std::abort();
    return 0;
}
