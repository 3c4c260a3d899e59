// libFuzzer target for the readers of outside input (built and run by scripts/fuzz, with clang):
// the wire text reader and the records read from the service, the session file's record, the
// streamed answer's lines, the update feed, minisign keys and signatures, and release versions.
// Any input: no crash, no sanitizer report, and the readers keep their promises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/records.hpp"
#include "fakes/minisign_signer.hpp"
#include "learning/answer_stream.hpp"
#include "learning/records.hpp"
#include "updates/feed.hpp"
#include "updates/minisign.hpp"
#include "updates/package.hpp"
#include "updates/version.hpp"
#include "wire/plan.hpp"
#include "wire/target.hpp"

using namespace kavri;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void wire_readers(std::string_view text) {
    auto parsed = wire::parse_value(text);
    auto ground = wire::read_text<learning::GroundRes>(text);
    auto teach = wire::read_text<learning::TeachRes>(text);
    auto checked = wire::read_text<learning::Checked>(text);
    auto plan = wire::read_text<wire::Plan>(text);
    // A record is only ever read from valid JSON.
    check(parsed || (!ground && !teach && !checked && !plan));
    if (!parsed) return;
    // What was parsed writes out as JSON that parses back to the same value.
    auto again = wire::parse_value(wire::to_text(*parsed));
    check(again && *again == *parsed);
    auto from_value = wire::read_value<learning::GroundRes>(*parsed);
    // A text the value reader refuses is refused from text too (the text reader is stricter).
    check(from_value || !ground);
    if (ground && from_value) check(wire::to_text(*ground) == wire::to_text(*from_value));
    (void)wire::read_value<wire::Target>(*parsed);
    (void)wire::read_value<wire::Plan>(*parsed);
    (void)wire::read_value<std::vector<wire::Turn>>(*parsed);
}

// The session file is read whole as one record; what reads writes back to the same record.
void session_reader(std::string_view text) {
    auto session = wire::read_text<auth::Session>(text);
    if (!session) return;
    auto again = wire::read_text<auth::Session>(wire::to_text(*session));
    check(again && *again == *session);
}

// The body cut into pieces wherever the input says; a small line bound so that lines are skipped.
void stream_reader(std::string_view text) {
    std::size_t says = 0;
    learning::AnswerStream stream({[&says](const std::string&) { ++says; }, [](const wire::Early&) {}}, 512);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t piece = 1 + static_cast<unsigned char>(text[at]) % 64;
        check(stream.feed(text.substr(at, piece)));  // the whole body is always read
        at += piece;
    }
    (void)stream.finish();
}

void update_readers(std::string_view text) {
    static const updates::Version current = *updates::parse_version("1.4.17");
    auto version = updates::parse_version(text);
    if (version) check((*version <=> *version) == 0);
    auto feed = updates::read_feed(text, current);
    if (feed && *feed) check(updates::parse_version((*feed)->version).has_value() && *updates::parse_version((*feed)->version) > current);

    (void)updates::minisign::read_public_key(text);
    (void)updates::minisign::stated_version(text);
    // A signature file from the input, against a real key and package: it must never verify
    // unless it is the signer's own (which random input cannot forge).
    static const testing::TestSigner signer;
    static const auto key = *updates::minisign::read_public_key(signer.configured_public_key());
    constexpr std::string_view package = "package bytes";
    auto verified = updates::minisign::verify(key, text, package);
    updates::Update update{"1.4.18", std::nullopt, "https://r.example/k.run", {}, std::string(text)};
    auto accepted = updates::verify_package(key, update, package, true);
    check(!verified && !accepted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    wire_readers(text);
    session_reader(text);
    stream_reader(text);
    update_readers(text);
    return 0;
}
