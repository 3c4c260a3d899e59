// The program's own updater against the stand-in's update feed on 127.0.0.1, with a key made at
// test time and an installer launcher that only records.
#include "updates/feed_updater.hpp"

#include <gtest/gtest.h>

#include "fakes/captured_stream.hpp"
#include "fakes/minisign_signer.hpp"
#include "fakes/run_async.hpp"
#include "standin/update_feed.hpp"
#include "updates/check.hpp"

namespace {

using namespace kavri;
using standin::Release;
using kavri::testing::run_async;
using kavri::testing::TestSigner;
using updates::DownloadProgress;
using updates::Update;

// Takes the installer's place so that no process is started. A start is recorded unless refuse
// holds a text; then that text comes back as the error and nothing is recorded, so the size of
// started counts the successful starts.
class RecordingLauncher final : public platform::InstallerLauncher {
public:
    struct Started {
        std::string package;
        std::string mode;
    };
    std::vector<Started> started;
    std::optional<std::string> refuse;
    std::expected<int, std::string> start(std::string_view package, std::string_view mode) override {
        if (refuse) return std::unexpected(*refuse);
        started.push_back({std::string(package), std::string(mode)});
        // Stands in for a child's process id. There is no child behind it, so a test must not wait
        // for it or signal it.
        return 4242;
    }
};

// Fills the package with a pattern, so that lost, repeated or shifted bytes show when packages are
// compared. The first bytes are 3, 10 and 17; the cast keeps the low eight bits, and because 7 is
// odd the pattern runs through all 256 byte values before it repeats.
std::string package_of(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// The test framework builds this fixture anew for each test, so request counts, recorded starts
// and the pending update do not carry over. The updaters work with the fixture's own launcher and
// counter, which is why a test can set launcher.refuse after making one; they must not outlive the
// fixture.
class FeedUpdaterTest : public ::testing::Test {
protected:
    standin::Standin standin;
    service::http::Client http;
    TestSigner signer;
    RecordingLauncher launcher;
    int program_ended = 0;
    updates::Pending pending;
    kavri::testing::CapturedStream errors;

    // Gives a fresh, valid set on each call, so that a test can change one field and know that
    // this field alone causes the result. The running version 1.4.17 is just below the 1.4.18 that
    // the tests publish.
    updates::FeedSettings settings() {
        return {.endpoints = {standin.base() + standin::kFeedPath},
                .public_key = signer.configured_public_key(),
                .signed_versions_required = true,
                .install_mode = "passive",
                .current_version = "1.4.17"};
    }
    // For settings that create accepts; the test of refused settings calls create itself. The
    // callback that would end the program only counts here, so the test process lives on and can
    // check how often it was called.
    std::shared_ptr<updates::Updater> make(updates::FeedSettings s) {
        auto made = updates::FeedUpdater::create(std::move(s), http, launcher, [this] { ++program_ended; });
        EXPECT_TRUE(made.has_value()) << made.error();
        return *made;
    }
    std::shared_ptr<updates::Updater> make() { return make(settings()); }

    // Signs the package for the same version that the release announces, so the result also passes
    // the rule that the signature must state its version. A test that needs a mismatch builds its
    // Release by hand, and one that wants the body sent in pieces sets chunk_sizes and gap
    // afterwards.
    Release release(std::string version, std::string package) {
        Release r{version, "Notes.", package, signer.feed_signature(package, version), {}, {}};
        return r;
    }
    std::expected<std::optional<Update>, std::string> check(const std::shared_ptr<updates::Updater>& updater) {
        return run_async(updater->check());
    }
    struct Installed {
        std::expected<updates::Installed, std::string> result;
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
    };
    // The callback may write into the local result because run_async hands back the outcome only
    // when the download is over. The chunks are kept even if the installation fails, so a test can
    // check what was reported before the failure.
    Installed install(const std::shared_ptr<updates::Updater>& updater, Update update) {
        Installed out;
        out.result = run_async(updater->download_and_install(
            std::move(update), [&out](std::uint64_t n, std::optional<std::uint64_t> total) { out.chunks.emplace_back(n, total); }));
        return out;
    }
    // Gets the update through a real check, so its address and signature are those the feed
    // delivered. If nothing is offered the failure is recorded and an empty Update is returned,
    // since a function with a return value cannot use the ASSERT macros.
    Update offered(const std::shared_ptr<updates::Updater>& updater) {
        auto found = check(updater);
        EXPECT_TRUE(found.has_value() && found->has_value()) << (found ? "nothing offered" : found.error());
        return found && *found ? **found : Update{};
    }
};

TEST_F(FeedUpdaterTest, CreatingRefusesAMissingFeedABadKeyOrABadRunningVersion) {
    // Each case starts again from valid settings, so no earlier fault can mask the one under test.
    // No updater comes about, so the callback can be left empty.
    auto s = settings();
    s.endpoints.clear();
    EXPECT_EQ(updates::FeedUpdater::create(s, http, launcher, {}).error(), "no update feed is configured");
    s = settings();
    s.public_key = "AAAA";
    EXPECT_EQ(updates::FeedUpdater::create(s, http, launcher, {}).error(),
              "the configured public key is not a minisign public key");
    s = settings();
    s.current_version = "1.4";
    EXPECT_EQ(updates::FeedUpdater::create(s, http, launcher, {}).error(), "the running version \"1.4\" is not a semantic version");
}

TEST_F(FeedUpdaterTest, TheFeedIsReadWithTheUpdatersOwnHeaders) {
    auto updater = make();
    standin::publish_release(standin, release("1.4.18", package_of(10)));
    auto found = check(updater);
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->version, "1.4.18");
    EXPECT_EQ((*found)->notes, "Notes.");
    EXPECT_EQ((*found)->url, standin.base() + "/releases/kavri-1.4.18.run");
    auto requests = standin.requests("GET", standin::kFeedPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("user-agent"), std::string(updates::kUpdaterUserAgent));
    EXPECT_EQ(requests[0].header("accept"), "application/json");

    // One equal and one lower version. The scripted answers carry no package address, which is no
    // error as long as nothing is offered.
    for (const char* version : {"1.4.17", "1.0.0"}) {
        standin.script("GET", standin::kFeedPath, standin::Answer::json(200, {{"version", version}}));
        auto none = check(updater);
        ASSERT_TRUE(none.has_value()) << none.error();
        EXPECT_FALSE(none->has_value()) << version;
    }
}

TEST_F(FeedUpdaterTest, AFeedThatFailsGivesTheUpdatersText) {
    auto updater = make();
    standin.script("GET", standin::kFeedPath, standin::Answer::text(500, "oops"));
    EXPECT_EQ(check(updater).error(), "the update feed answered with status: 500 Internal Server Error");
    standin.script("GET", standin::kFeedPath, standin::Answer::text(200, "<html>"));
    EXPECT_EQ(check(updater).error(), "the update feed is not a JSON object");

    auto s = settings();
    s.endpoints = {"http://updates.example.com/releases/latest.json"};
    EXPECT_EQ(check(make(s)).error(), "the update feed http://updates.example.com/releases/latest.json is not an https address");

    // A port that nobody listens on: no network.
    int closed_port = 0;
    {
        // Starting a server yields a port that was free a moment ago. The inner block destroys it
        // again before the check runs, so the connection fails without touching a real network.
        standin::Standin gone;
        closed_port = gone.port();
    }
    s.endpoints = {"http://127.0.0.1:" + std::to_string(closed_port) + "/releases/latest.json"};
    auto offline = check(make(s));
    ASSERT_FALSE(offline.has_value());
    // Only the beginning is compared, because the rest is the connection failure's own wording and
    // can differ between systems.
    EXPECT_TRUE(offline.error().starts_with("could not read the update feed: ")) << offline.error();

    // With a second address, the first failure is passed over.
    s.endpoints.push_back(standin.base() + standin::kFeedPath);
    // The running version is answered on purpose: the check then succeeds with nothing to offer,
    // and that success can only come from the second address, as the first one is still the closed
    // port.
    standin.script("GET", standin::kFeedPath, standin::Answer::json(200, {{"version", "1.4.17"}}));
    EXPECT_TRUE(check(make(s)).has_value());
}

// Follows the good path through all its stages: the feed is checked, the package downloaded and
// verified, the installer started and the callback for ending the program called once.
TEST_F(FeedUpdaterTest, AVerifiedPackageIsStartedInPassiveModeAndTheProgramEnds) {
    auto updater = make();
    const std::string package = package_of(1000);
    standin::publish_release(standin, release("1.4.18", package));
    auto done = install(updater, offered(updater));
    ASSERT_TRUE(done.result.has_value()) << done.result.error();
    EXPECT_EQ(*done.result, updates::Installed::ProgramEnding);
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0].package, package) << "exactly the verified bytes";
    EXPECT_EQ(launcher.started[0].mode, "passive");
    EXPECT_EQ(program_ended, 1);

    // How the body is split into chunks depends on how the network delivers it, so only the sum is
    // fixed. The total, however, must be the same in each report.
    std::uint64_t sum = 0;
    for (auto [n, total] : done.chunks) {
        sum += n;
        EXPECT_EQ(total, 1000u) << "the announced Content-Length";
    }
    EXPECT_EQ(sum, 1000u);
    auto requests = standin.requests("GET", "/releases/kavri-1.4.18.run");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("accept"), "application/octet-stream");
    EXPECT_EQ(requests[0].header("user-agent"), std::string(updates::kUpdaterUserAgent));
}

TEST_F(FeedUpdaterTest, TheUpdatesOwnAcceptHeaderIsKept) {
    auto updater = make();
    standin::publish_release(standin, release("1.4.18", package_of(50)));
    auto update = offered(updater);
    // An accept header that comes with the update has to take the place of the
    // application/octet-stream sent otherwise, not stand beside it. The second header shows that
    // further ones are passed on too.
    update.headers = {{"accept", "application/x-kavri"}, {"X-Channel", "stable"}};
    ASSERT_TRUE(install(updater, update).result.has_value());
    auto requests = standin.requests("GET", "/releases/kavri-1.4.18.run");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.count("accept"), 1u);
    EXPECT_EQ(requests[0].header("accept"), "application/x-kavri");
    EXPECT_EQ(requests[0].header("x-channel"), "stable");
}

TEST_F(FeedUpdaterTest, AChunkedDownloadAnnouncesNoTotalAndReportsEveryChunk) {
    auto updater = make();
    auto r = release("1.4.18", package_of(1000));
    // The sizes add up to the package's 1000 bytes, so the signature still fits what arrives.
    r.chunk_sizes = {600, 400};
    // The pause keeps the two pieces apart on the wire. Without it both could arrive in one read
    // and be reported as a single chunk of 1000, and the exact comparison below would fail.
    r.gap = std::chrono::milliseconds(150);
    standin::publish_release(standin, r);
    auto done = install(updater, offered(updater));
    ASSERT_TRUE(done.result.has_value()) << done.result.error();
    using Chunk = std::pair<std::uint64_t, std::optional<std::uint64_t>>;
    // A chunked answer has no Content-Length, so the total stays empty in each report instead of
    // being guessed or set to zero.
    EXPECT_EQ(done.chunks, (std::vector<Chunk>{{600, std::nullopt}, {400, std::nullopt}}));
    EXPECT_EQ(launcher.started.size(), 1u);
}

TEST_F(FeedUpdaterTest, ARefusedDownloadReportsTheStatusAndNothingOfTheErrorPage) {
    auto updater = make();
    auto r = release("1.4.18", package_of(1000));
    standin::publish_release(standin, r);
    // The offer is taken while the release is intact; the package's answer is replaced only
    // afterwards. The check therefore succeeds and the download alone fails.
    auto update = offered(updater);
    standin.script("GET", standin::package_path(r), standin::Answer::json(404, {{"detail", "Not Found"}}));
    auto done = install(updater, update);
    EXPECT_EQ(done.result.error(), "Download request failed with status: 404 Not Found");
    EXPECT_TRUE(done.chunks.empty()) << "the error page is not progress";
    EXPECT_TRUE(launcher.started.empty());
}

TEST_F(FeedUpdaterTest, APackageThatDoesNotVerifyIsNeverStarted) {
    auto updater = make();
    TestSigner stranger;
    const std::string package = package_of(300);
    std::string changed = package;
    // Flips one bit and keeps the length, so nothing but the signature can tell the two packages
    // apart.
    changed[10] ^= 0x40;
    struct Case {
        const char* what;
        std::string signature;
        std::string error;
    };
    // The package served is the same in all cases and only the signature varies. The first two do
    // not fit these bytes or this key. The next two are genuine signatures over these bytes and
    // fail on the version alone: one states none, the other states 1.4.16 while the feed says
    // 1.4.18. The last two cannot be read as signatures.
    const Case cases[] = {
        {"a changed package", signer.feed_signature(changed, "1.4.18"), "the signature does not match the package"},
        {"another key", stranger.feed_signature(package, "1.4.18"), "the signature was made with another key"},
        {"no version stated", kavri::testing::base64(signer.sign(package, "timestamp:1700000000\tfile:kavri.run\thashed")),
         "the signature does not state the version it was signed for"},
        {"an older version's signature", signer.feed_signature(package, "1.4.16"),
         "the signature was made for version 1.4.16, not 1.4.18"},
        {"no signature", "", "the update has no signature"},
        {"not base64", "%%%", "the update's signature is not base64"},
    };
    for (const auto& c : cases) {
        // Built by hand, because release() would sign the package correctly. Publishing again
        // replaces the previous case's feed and package.
        standin::publish_release(standin, Release{"1.4.18", std::nullopt, package, c.signature, {}, {}});
        auto done = install(updater, offered(updater));
        ASSERT_FALSE(done.result.has_value()) << c.what;
        EXPECT_EQ(done.result.error(), c.error) << c.what;
    }
    // Checked once after the loop: launcher and counter are shared by all cases, so a start in any
    // one of them would show here.
    EXPECT_TRUE(launcher.started.empty());
    EXPECT_EQ(program_ended, 0);
}

TEST_F(FeedUpdaterTest, TheVersionRuleCanBeTurnedOffButTheSignatureStillCounts) {
    auto s = settings();
    s.signed_versions_required = false;
    auto updater = make(s);
    const std::string package = package_of(64);
    // The trusted comment has no version field, which the test above sees refused under the
    // default settings. With the rule off, the same kind of signature is enough.
    standin::publish_release(standin, Release{"1.4.18", std::nullopt, package,
                                              kavri::testing::base64(signer.sign(package, "timestamp:1\thashed")), {}, {}});
    EXPECT_TRUE(install(updater, offered(updater)).result.has_value());
}

TEST_F(FeedUpdaterTest, OtherFailuresOfTheDownloadAndTheInstaller) {
    auto updater = make();
    auto r = release("1.4.18", package_of(200));
    standin::publish_release(standin, r);
    auto update = offered(updater);

    // These addresses resemble permitted ones. One host merely begins with the loopback digits,
    // and in the last two the part before the @ is user information, so the real host is what
    // follows it. The file and ftp schemes are refused whatever host they name. A comparison of
    // the address's beginning would let some of these through.
    for (const char* url : {"http://downloads.example.com/k.run", "http://127.0.0.1.example.com/k.run", "file:///tmp/k.run",
                            "ftp://127.0.0.1/k.run", "http://127.0.0.1:1@192.0.2.2:8080/k.run",
                            "http://127.0.0.1@192.0.2.2/k.run"}) {
        auto plain = update;
        plain.url = url;
        EXPECT_EQ(install(updater, plain).result.error(),
                  std::string("the update's package address ") + url + " is not an https address");
    }

    // An answer that starts well and stops after 100 bytes, so the failure comes in the middle of
    // the body and not from the status.
    standin::Answer cut;
    cut.content_type = "application/octet-stream";
    cut.chunks = {{std::string(100, 'x'), std::chrono::milliseconds(0)}};
    cut.cut = true;
    standin.script("GET", standin::package_path(r), cut);
    auto broken = install(updater, update);
    ASSERT_FALSE(broken.result.has_value());
    EXPECT_TRUE(broken.result.error().starts_with("the download broke off: ")) << broken.result.error();

    auto small = settings();
    small.max_package_bytes = 100;
    // Puts the whole package back in place of the broken answer; the refused start further down
    // needs it too. The update from the first check serves both updaters, as it carries all that
    // an installation needs.
    standin::publish_release(standin, r);
    EXPECT_EQ(install(make(small), update).result.error(), "the update package of 200 bytes is larger than 100 bytes");

    // The package verifies this time, so only the start can fail. The launcher's text comes
    // through unchanged, and the program must keep running because no installer has taken over.
    launcher.refuse = "could not start the installer: Exec format error";
    EXPECT_EQ(install(updater, update).result.error(), "could not start the installer: Exec format error");
    EXPECT_EQ(program_ended, 0);
}

// The whole road: the check stores the release; a 404 fails with the log line and the
// sentence; once the package is there, a second try installs the same update.
TEST_F(FeedUpdaterTest, APackageRedirectedToPlainHttpElsewhereIsNeverFetched) {
    auto updater = make();
    auto r = release("1.4.18", package_of(200));
    standin::publish_release(standin, r);
    auto update = offered(updater);
    // A connection to 0.0.0.0 stays on this machine and would reach `elsewhere`, yet 0.0.0.0 is
    // no loopback address: the rule must refuse it however the address hides its host.
    standin::Standin elsewhere;
    standin::publish_release(elsewhere, r);
    standin::Answer moved = standin::Answer::text(302, "");
    moved.headers.push_back({"Location", "http://127.0.0.1:1@0.0.0.0:" + std::to_string(elsewhere.port()) +
                                             standin::package_path(r)});
    standin.script("GET", standin::package_path(r), moved);
    auto refused = install(updater, update);
    ASSERT_FALSE(refused.result.has_value());
    EXPECT_EQ(refused.result.error(),
              "could not download the update: a redirect to plain http outside this machine was refused");
    // The second server offers the same correctly signed package, so a followed redirect would
    // have led to a successful installation. The count of zero shows that the refusal came before
    // any request for the package reached it.
    EXPECT_EQ(elsewhere.count("GET", standin::package_path(r)), 0u);
    EXPECT_TRUE(launcher.started.empty());
    EXPECT_EQ(program_ended, 0);
}

TEST_F(FeedUpdaterTest, ASecondInstallationTriesTheSameUpdateAgain) {
    auto updater = make();
    // Both steps work through this one context: check_updates leaves the update in pending, and
    // install_update, which is handed no update, takes it from there.
    const updates::Context context{.current_version = "1.4.17",
                                   .pending = &pending,
                                   .updater = [&updater]() -> std::expected<std::shared_ptr<updates::Updater>, std::string> {
                                       return updater;
                                   },
                                   .errors = errors.get()};
    auto r = release("1.4.18", package_of(1000));
    standin::publish_release(standin, r);
    // Replaces only the package's answer, so the check that follows still finds the release in the
    // feed.
    standin.script("GET", standin::package_path(r), standin::Answer::text(404, "missing"));
    ASSERT_TRUE(run_async(updates::check_updates(context)).has_value());

    std::vector<DownloadProgress> events;
    auto progress = [&events](const DownloadProgress& p) { events.push_back(p); };
    auto first = run_async(updates::install_update(context, progress, {}));
    // The caller gets the general sentence, while the cause goes to the error stream with the
    // status in it.
    EXPECT_EQ(first.error(), updates::kInstallFailed);
    EXPECT_EQ(errors.text(), "kavri: update install failed: Download request failed with status: 404 Not Found\n");
    EXPECT_TRUE(events.empty());

    standin::publish_release(standin, r);
    // There is no second check in between, so this works only if the failed installation left the
    // update in pending.
    auto second = run_async(updates::install_update(context, progress, {}));
    ASSERT_TRUE(second.has_value()) << second.error();
    // One request met the 404 and one fetched the package.
    EXPECT_EQ(standin.count("GET", standin::package_path(r)), 2u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (DownloadProgress{1000, 1000}));
    EXPECT_EQ(launcher.started.size(), 1u);
}

}  // namespace
