// The updater against a fake update host on 127.0.0.1.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/desktop/plugins/updater.hpp"
#include "tests/support/await.hpp"
#include "tests/support/minisign.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/update_host.hpp"

namespace fs = std::filesystem;
using namespace qm::desktop::updater;

namespace {

// Every signature made by release() and the fixture's pubkey come from this one shared key. A test
// that needs a signature the updater must not trust builds its own MinisignKey instead.
const qm::test::MinisignKey& signing_key() { return qm::test::shared_key(); }

// The signature of a release of `version` for the platform the tests update.
std::string release(std::string_view data, const std::string& version = "0.7.0",
                    const std::string& platform = "linux-x86_64") {
  // The updater compares the signed release against the offered version and platform, as the cases
  // at 396 show. The defaults match settings(): 0.7.0 is newer than the running 0.6.0, and the
  // platform is the one the updater runs as.
  return signing_key().sign_release(data, version, platform);
}

std::string make_package(std::size_t size) {
  // A fixed seed gives the same package bytes on every run. Random bytes mean a flipped bit or a
  // cut-off tail always changes the content.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  // The char cast keeps the low 8 bits of each 32-bit draw.
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Answers that send `piece` again and again, `every` apart, from threads of their own, until the peer leaves
// or the test ends.
class Drips {
 public:
  // Each request the host serves runs the stream callback once, and each run starts its own
  // jthread. Repeated update() calls against the same path therefore each get a separate dripping
  // writer.
  qm::http::ServerResponse answer(std::string piece, std::chrono::milliseconds every, std::string type) {
    qm::http::ServerResponse response;
    response.headers = {{"Content-Type", std::move(type)}};
    // The lambda captures this, so the Drips must outlive every stream the host can still start.
    // That is why the fixture declares it last.
    response.stream = [this, piece = std::move(piece), every](std::shared_ptr<qm::http::StreamWriter> writer) {
      // The lock keeps threads_ consistent if the host runs this callback from more than one
      // thread at once.
      std::lock_guard guard(lock_);
      // The jthread hands its stop_token to the lambda. When threads_ is destroyed, each thread is
      // asked to stop and is joined, which ends the loop within one `every` sleep. The loop also
      // ends on its own once write() returns false because the peer left.
      threads_.emplace_back([writer, piece, every](const std::stop_token& stop) {
        while (!stop.stop_requested() && writer->write(piece)) std::this_thread::sleep_for(every);
        // Closing after the loop ends the response whether the peer left or the test is tearing
        // down.
        writer->close();
      });
    };
    return response;
  }

 private:
  std::mutex lock_;
  std::vector<std::jthread> threads_;
};

// Each test gets its own fake host, temp directory and target file, which stands in for the
// running program the updater replaces.
class UpdaterDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The known text lets later asserts prove that nothing was installed. The 0755 mode is what
    // the success test expects to find on the target after install.
    qm::test::write_file(target, "the running program");
    ASSERT_EQ(chmod(target.c_str(), 0755), 0);
  }

  // current_version 0.6.0 makes publish()'s default 0.7.0 an update. allow_loopback must stay true
  // to reach the fake host's plain-http URLs; passing false exercises the HTTPS refusal.
  Settings settings(bool allow_loopback = true) const {
    Settings s;
    s.endpoints = {host.url("/latest.json")};
    s.pubkey = signing_key().public_key_setting();
    s.current_version = "0.6.0";
    s.target = target;
    s.platform = "linux-x86_64";
    s.allow_loopback_http = allow_loopback;
    return s;
  }
  std::shared_ptr<Updater> updater(Settings s) const {
    // Each updater gets a fresh HTTP client.
    auto made = Updater::create(std::move(s), std::make_shared<qm::http::Client>());
    EXPECT_TRUE(made) << made.error();
    return *made;
  }
  // Publishes `served` as the package of version 0.7.0, signed as `signature`.
  void publish(const std::string& served, const std::string& signature, const std::string& version = "0.7.0") {
    // Each call replaces both the package and the manifest. A loop over cases can therefore
    // republish without stale state from the last case.
    host.set("/pkg/quivermantle", qm::http::ServerResponse::text(200, served, "application/octet-stream"));
    // set_manifest also supplies the date and notes that the success test reads back.
    host.set_manifest(version, host.url("/pkg/quivermantle"), signature, "linux-x86_64");
  }
  qm::Expected<std::optional<Update>, std::string> check(Updater& u) {
    // The updater's async check runs on the host's runtime executor, and await blocks until it
    // finishes.
    return qm::test::await(host.runtime().executor(), u.check());
  }

  // Checks, then downloads and installs; answers the error text ("" on success) and records the reports.
  std::string update(Updater& u) {
    // The "check: " prefix lets tests tell a failed or empty check apart from a download or
    // install error. Download and install errors are returned unprefixed.
    auto found = check(u);
    if (!found) return "check: " + found.error();
    if (!*found) return "check: no update";
    // download_and_install runs only after a check found an update, using the Update that the
    // check returned.
    auto done =
        qm::test::await(host.runtime().executor(), u.download_and_install(**found, [this](const DownloadEvent& e) {
          // The report callback may run on a thread other than the test's, so events is guarded.
          std::lock_guard guard(events_lock);
          events.push_back(e);
        }));
    // An empty string means success, so tests can compare the whole error text with EXPECT_EQ.
    return done ? "" : done.error();
  }

  qm::test::UpdateHost host;
  qm::test::TempDir temp;
  // Members initialize in declaration order, so temp exists before dir and target read its path.
  fs::path dir = temp.path(), target = dir / "quivermantle";
  std::mutex events_lock;
  std::vector<DownloadEvent> events;
  // Members are destroyed in reverse order. Drips, declared last, therefore joins its threads
  // while the host is still alive.
  Drips drips;  // ends before the host
};

}  // namespace

TEST_F(UpdaterDownload, NoNewerVersionAnswersNothing) {
  auto u = updater(settings());
  // All four are not newer under semantic versioning. 0.6.0 is equal, 0.5.9 is older, a
  // pre-release of 0.6.0 ranks below 0.6.0, and build metadata is ignored in precedence.
  for (const char* version : {"0.6.0", "0.5.9", "0.6.0-rc.1", "0.6.0+build.2"}) {
    publish("x", release("x", version), version);
    auto found = check(*u);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found) << version;
  }
  // Four checks made four manifest requests and nothing else.
  EXPECT_EQ(host.requested(), std::vector<std::string>(4, "/latest.json"));  // no package fetched
}

TEST_F(UpdaterDownload, NewerSignedPackageIsDownloadedWithReportsAndInstalled) {
  // 3 MiB + 17 bytes is odd, so it is no multiple of any power-of-two chunk size and spans many
  // chunks with a short last one.
  const auto package = make_package(3 * 1024 * 1024 + 17);
  publish(package, release(package));
  auto u = updater(settings());

  auto found = check(*u);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.7.0");
  EXPECT_EQ((*found)->current_version, "0.6.0");
  EXPECT_EQ((*found)->date, "2026-12-01T10:00:00Z");
  EXPECT_EQ((*found)->notes, "Faster crawls");

  ASSERT_EQ(update(*u), "");
  EXPECT_EQ(qm::test::read_file(target), package);
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // Masking with 07777 drops the file-type bits and keeps only the permission, setuid, setgid and
  // sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  // The minimum is Started, at least one Progress, and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, package.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
  std::uint64_t total = 0;
  // Only the middle entries are summed; each must be a Progress. Their chunk lengths must add up
  // to exactly 3145745 bytes, the package size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    total += events[i].chunk_length;
  }
  EXPECT_EQ(total, package.size());
}

TEST_F(UpdaterDownload, PackagesThatFailVerificationInstallNothing) {
  const auto package = make_package(200 * 1024);
  auto good = release(package);
  qm::test::MinisignKey stranger;
  auto tampered = package;
  // Flipping one bit at offset 1000 breaks the signature over the bytes while the signature text
  // stays valid.
  tampered[1000] ^= 1;
  auto edited_comment = good;
  // Only the first "0.7.0" in the signature text is rewritten to "0.7.1". The case expects a
  // trusted-comment failure rather than a signature failure.
  edited_comment.replace(edited_comment.find("0.7.0"), 5, "0.7.1");

  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    // Only a prefix is compared, because the "other key" text goes on to name the key that signed
    // it.
    std::string error;  // start of the answer
  };
  // The legacy-form case signs the genuine package with the legacy flag but serves the tampered
  // bytes, so that form is also checked against the served data.
  const std::vector<Case> cases = {
      {"bad signature", tampered, good, "The update package failed verification: Signature verification failed"},
      {"other key", package, stranger.sign_release(package, "0.7.0", "linux-x86_64"),
       "The update package failed verification: Signature made with key "},
      {"trusted comment", package, edited_comment,
       "The update package failed verification: Trusted comment verification failed"},
      {"legacy form, bad signature", tampered, signing_key().sign_release(package, "0.7.0", "linux-x86_64", true),
       "The update package failed verification: Signature verification failed"},
      {"unreadable signature", package, "untrusted comment: x\n",
       "The update package's signature cannot be read: Invalid signature"},
  };
  auto u = updater(settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Events are cleared for each case, so the Finished check below sees only this case's reports.
    events.clear();
    publish(c.served, c.signature);
    auto error = update(*u);
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(qm::test::read_file(target), "the running program");
    EXPECT_EQ(fs::directory_iterator(dir)->path(), target);  // nothing left beside it
    // Started or Progress may have been reported before verification failed, but never Finished.
    for (const auto& e : events) EXPECT_NE(e.kind, DownloadEvent::Kind::Finished);
  }
}

TEST_F(UpdaterDownload, TruncatedDownloadInstallsNothing) {
  const auto package = make_package(64 * 1024);
  host.set_manifest("0.7.0", host.url("/pkg/short"), release(package), "linux-x86_64");
  qm::http::ServerResponse cut;
  // The raw response declares the full 65536 bytes but sends 32768 and ends. The transfer comes up
  // short of its declared length.
  cut.raw =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(package.size()) +
      "\r\n\r\n" + package.substr(0, package.size() / 2);
  host.set("/pkg/short", cut);

  auto u = updater(settings());
  auto error = update(*u);
  // Only the prefix is fixed; the wording of the cut comes from the HTTP client.
  EXPECT_EQ(error.rfind("Failed to download update: ", 0), 0u) << error;
  EXPECT_EQ(qm::test::read_file(target), "the running program");
}

// A package that stops arriving fails once nothing has come for the stall limit, and leaves nothing behind.
TEST_F(UpdaterDownload, StalledDownloadFailsAndInstallsNothing) {
  const auto package = make_package(64 * 1024);
  host.set_manifest("0.7.0", host.url("/pkg/stalls"), release(package), "linux-x86_64");
  qm::http::ServerResponse stalls;
  stalls.headers = {{"Content-Type", "application/octet-stream"}};
  // The writer sends half the package and then nothing more. No close() is called, so only the
  // stall timeout can end the wait.
  stalls.stream = [half = package.substr(0, package.size() / 2)](std::shared_ptr<qm::http::StreamWriter> writer) {
    writer->write(half);  // and then nothing, with the connection open
  };
  host.set("/pkg/stalls", stalls);

  auto s = settings();
  // A 300 ms stall limit keeps the test short.
  s.stall_timeout = std::chrono::milliseconds(300);
  auto u = updater(s);
  EXPECT_EQ(update(*u), "Failed to download update: the download stalled");
  EXPECT_EQ(qm::test::read_file(target), "the running program");
  EXPECT_EQ(fs::directory_iterator(dir)->path(), target);  // nothing left beside it
}

TEST_F(UpdaterDownload, RefusesPlainHttpAndBadManifestsWithAnErrorText) {
  const auto package = make_package(1024);
  publish(package, release(package));

  // Without the loopback allowance, the plain-http manifest URL is refused and the check fails
  // with that address in the text.
  auto strict = updater(settings(/*allow_loopback=*/false));
  auto refused = check(*strict);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update manifest address must use HTTPS: " + host.url("/latest.json"));

  // Loopback allowed for tests only: exactly 127.0.0.1, not a host that merely starts with it.
  auto lookalike = settings();
  // The host only starts with the loopback address, so it falls outside the allowance and is
  // refused like any plain-http address.
  lookalike.endpoints = {"http://127.0.0.1.example/latest.json"};
  auto refused_lookalike = check(*updater(lookalike));
  ASSERT_FALSE(refused_lookalike);
  EXPECT_EQ(refused_lookalike.error().rfind("The update manifest address must use HTTPS", 0), 0u);

  auto u = updater(settings());
  // A plain-http package URL on another host is refused even though loopback is allowed, and the
  // error carries no "check: " prefix.
  host.set_manifest("0.7.0", "http://updates.example/pkg", release(package), "linux-x86_64");
  EXPECT_EQ(update(*u), "The update package address must use HTTPS: http://updates.example/pkg");

  // The manifest offers a package only for another platform, so the check itself fails.
  host.set_manifest("0.7.0", host.url("/pkg/quivermantle"), release(package), "linux-aarch64-only");
  EXPECT_EQ(update(*u), "check: Update 0.7.0 has no package for linux-x86_64");

  // The version must parse as a semantic version before platforms are looked at.
  host.set("/latest.json", qm::http::ServerResponse::text(200, R"({"version":"seven","platforms":{}})"));
  EXPECT_EQ(update(*u), "check: Invalid update manifest: \"seven\" is not a semantic version");

  host.set("/latest.json", qm::http::ServerResponse::text(503, "down"));
  EXPECT_EQ(update(*u), "check: Failed to check for updates: the update server answered status 503");

  host.set("/latest.json", qm::http::ServerResponse::text(200, "<html>"));
  // Only a prefix is compared; the JSON parser's message follows it.
  EXPECT_EQ(update(*u).rfind("check: Invalid update manifest: not JSON: ", 0), 0u);
  EXPECT_EQ(qm::test::read_file(target), "the running program");
}

TEST_F(UpdaterDownload, VersionNotNewerIsRefusedAtDownloadAndInstall) {
  const auto package = make_package(1024);
  publish(package, release(package));
  auto u = updater(settings());
  Update stale{
      "0.6.0", "0.6.0", std::nullopt, std::nullopt, {host.url("/pkg/quivermantle"), release(package, "0.6.0")}};
  // The version rule is applied before any request, as the empty request list at 282 confirms.
  auto downloaded = qm::test::await(host.runtime().executor(), u->download(stale, nullptr));
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "Update 0.6.0 is not newer than the running version 0.6.0");
  qm::test::write_file(dir / "package", package);
  {
    PackageFile file(dir / "package");
    auto installed = u->install(stale, file);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Update 0.6.0 is not newer than the running version 0.6.0");
  }
  EXPECT_EQ(host.requested(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir / "package"));  // a package file not installed goes with its holder

  // install re-verifies whatever it is handed.
  Update newer{"0.7.0", "0.6.0", std::nullopt, std::nullopt, {host.url("/pkg/quivermantle"), release(package)}};
  // Appending one byte makes the content differ from what was signed, so install's own
  // verification fails.
  qm::test::write_file(dir / "package", package + "!");
  PackageFile altered(dir / "package");
  auto unverified = u->install(newer, altered);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error(), "The update package failed verification: Signature verification failed");
  EXPECT_EQ(qm::test::read_file(target), "the running program");
}

// A pre-release is offered only to a program that runs one; a release runs no pre-release at all.
TEST_F(UpdaterDownload, PreReleasesAreNeverOfferedToARelease) {
  const auto package = make_package(1024);
  auto release_program = updater(settings());
  // Under semantic versioning 0.6.1-rc.1 ranks above 0.6.0, yet a check from a release finds no
  // update.
  publish(package, release(package, "0.6.1-rc.1"), "0.6.1-rc.1");
  auto found = check(*release_program);
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
  Update offered{"0.6.1-rc.1",
                 "0.6.0",
                 std::nullopt,
                 std::nullopt,
                 {host.url("/pkg/quivermantle"), release(package, "0.6.1-rc.1")}};
  auto downloaded = qm::test::await(host.runtime().executor(), release_program->download(offered, nullptr));
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "Update 0.6.1-rc.1 is a pre-release; the running version 0.6.0 is a release");
  // The refused download fetched nothing; the only request is the one manifest from the check.
  EXPECT_EQ(host.requested(), std::vector<std::string>{"/latest.json"});

  auto s = settings();
  s.current_version = "0.6.1-rc.1";
  auto prerelease_program = updater(s);
  // Both rank above 0.6.1-rc.1: rc.2 by its pre-release number, and 0.6.1 as the release itself.
  for (const char* version : {"0.6.1-rc.2", "0.6.1"}) {
    publish(package, release(package, version), version);
    auto newer = check(*prerelease_program);
    ASSERT_TRUE(newer) << newer.error();
    ASSERT_TRUE(*newer) << version;
    EXPECT_EQ((*newer)->version, version);
  }
}

// The manifest is read within its bound, whether its length is told or it never ends.
TEST_F(UpdaterDownload, ManifestsBeyondTheirBoundAreRefused) {
  const std::string too_large = "Failed to check for updates: the manifest is larger than 65536 bytes";
  auto u = updater(settings());
  // 100 KiB of spaces before "{}" is valid JSON but over the bound, so size alone causes the
  // refusal.
  host.set("/latest.json",
           qm::http::ServerResponse::text(200, std::string(100 * 1024, ' ') + "{}", "application/json"));
  EXPECT_EQ(update(*u), "check: " + too_large);
  // The drip has no length and never ends. 4096 spaces every millisecond pass the bound quickly,
  // and it is refused the same way.
  host.set("/latest.json", drips.answer(std::string(4096, ' '), std::chrono::milliseconds(1), "application/json"));
  EXPECT_EQ(update(*u), "check: " + too_large);

  // One of just the bound's size is read as usual.
  const auto package = make_package(1024);
  const std::string manifest =
      nlohmann::json{
          {"version", "0.7.0"},
          {"platforms", {{"linux-x86_64", {{"url", host.url("/pkg/quivermantle")}, {"signature", release(package)}}}}}}
          .dump();
  // Padding with leading spaces, which JSON allows, makes the body exactly kMaxManifestBytes long.
  // A body of exactly the bound's size is accepted.
  host.set("/latest.json",
           qm::http::ServerResponse::text(200, std::string(kMaxManifestBytes - manifest.size(), ' ') + manifest,
                                          "application/json"));
  auto found = check(*u);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.7.0");
}

// A host that drips keeps neither the check nor the download: under the pace over a whole window, the
// transfer is cut (the window is shortened here; it is a minute by default).
TEST_F(UpdaterDownload, TransfersSlowerThanThePaceAreCut) {
  auto s = settings();
  // A short window makes the pace check decide within the test's time.
  s.slow_window = std::chrono::milliseconds(300);
  auto u = updater(s);
  const auto started = std::chrono::steady_clock::now();
  // One byte every 20 ms is about 50 bytes a second, far under the 1024 bytes a second named in
  // the error.
  host.set("/latest.json", drips.answer(" ", std::chrono::milliseconds(20), "application/json"));
  EXPECT_EQ(update(*u),
            "check: Failed to check for updates: the update server is too slow: fewer than 1024 bytes a second for "
            "300 ms");

  const auto package = make_package(64 * 1024);
  host.set_manifest("0.7.0", host.url("/pkg/drips"), release(package), "linux-x86_64");
  host.set("/pkg/drips", drips.answer("x", std::chrono::milliseconds(20), "application/octet-stream"));
  EXPECT_EQ(update(*u),
            "Failed to download update: the download is too slow: fewer than 1024 bytes a second for 300 ms");
  // Ten seconds is far above the two 300 ms windows, so the transfers were cut by the pace check,
  // not by some longer timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(qm::test::read_file(target), "the running program");
  EXPECT_EQ(fs::directory_iterator(dir)->path(), target);  // nothing left beside it

  // A package that comes at a good pace is no trouble.
  s.slow_window = std::chrono::milliseconds(100);
  u = updater(s);
  publish(package, release(package));
  EXPECT_EQ(update(*u), "");
}

TEST_F(UpdaterDownload, LaterEndpointAnswersWhenTheFirstFails) {
  const auto package = make_package(1024);
  publish(package, release(package));
  auto s = settings();
  // Nothing is set on the host at the first path, so its request fails and the check goes on to
  // the second endpoint.
  s.endpoints = {host.url("/missing/latest.json"), host.url("/latest.json")};
  auto found = check(*updater(s));
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(*found);
}

TEST_F(UpdaterDownload, OnlyThePackageSignedForTheOfferedVersionAndThisPlatformIsFetched) {
  const auto package = make_package(4096);
  struct Case {
    const char* name;
    std::string signature;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an old release offered as newer", release(package, "0.5.0"),
       "The update package failed verification: the package is signed as version 0.5.0, not 0.7.0"},
      {"another platform", release(package, "0.7.0", "linux-aarch64"),
       "The update package failed verification: the package is signed for linux-aarch64, not linux-x86_64"},
      {"no release named", signing_key().sign(package, "timestamp:1 file:quivermantle"),
       "The update package failed verification: the signature does not name a release "
       "(\"timestamp:1 file:quivermantle\")"},
      {"a release named only in part", signing_key().sign(package, "quivermantle 0.7.0"),
       "The update package failed verification: the signature does not name a release (\"quivermantle 0.7.0\")"},
  };
  auto u = updater(settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(package, c.signature);
    EXPECT_EQ(update(*u), c.error);
    EXPECT_EQ(qm::test::read_file(target), "the running program");
  }
  // Every case is refused before the package is requested, from the signature in the manifest
  // alone.
  for (const auto& path : host.requested()) EXPECT_EQ(path, "/latest.json");  // no package fetched

  // Further words after the release are allowed, and the legacy form says the same.
  for (bool legacy : {false, true}) {
    // Words after the platform are accepted, in both the current and the legacy signature form.
    publish(package, signing_key().sign(package, "quivermantle 0.7.0 linux-x86_64 timestamp:1765000000", legacy));
    EXPECT_EQ(update(*u), "") << legacy;
    EXPECT_EQ(qm::test::read_file(target), package);
    // The target is restored so the next iteration can prove that it installed again.
    qm::test::write_file(target, "the running program");
  }
}

TEST_F(UpdaterDownload, RedirectsThatLeaveHttpsAreRefused) {
  const auto package = make_package(2048);
  publish(package, release(package));
  // The same host by another name, over plain HTTP.
  const std::string elsewhere = "http://localhost:" + host.url("").substr(host.url("").rfind(':') + 1);
  // A 302 with a Location header points the client at the plain-http address.
  auto moved = [](const std::string& location) {
    qm::http::ServerResponse response = qm::http::ServerResponse::text(302, "moved");
    response.headers.emplace_back("Location", location);
    return response;
  };
  host.set("/moved/quivermantle", moved(elsewhere + "/pkg/quivermantle"));
  host.set_manifest("0.7.0", host.url("/moved/quivermantle"), release(package), "linux-x86_64");
  auto u = updater(settings());
  auto error = update(*u);
  // The error names the URL first requested and the redirect target that was refused.
  EXPECT_EQ(error, "Failed to download update: error sending request for url (" + host.url("/moved/quivermantle") +
                       "): redirect to " + elsewhere + "/pkg/quivermantle refused: it leaves HTTPS");
  EXPECT_EQ(qm::test::read_file(target), "the running program");

  host.set("/moved/latest.json", moved(elsewhere + "/latest.json"));
  auto s = settings();
  s.endpoints = {host.url("/moved/latest.json")};
  // A manifest redirect that leaves HTTPS is refused the same way.
  auto refused = check(*updater(s));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("refused: it leaves HTTPS"), std::string::npos) << refused.error();
  // Neither refused redirect was followed to the package path.
  for (const auto& path : host.requested()) EXPECT_NE(path, "/pkg/quivermantle");
}

TEST_F(UpdaterDownload, PackagesOverTheSizeLimitAreRefusedAndTheDownloadStreamsToAFile) {
  const auto package = make_package(256 * 1024);
  auto s = settings();
  // 100 KiB is 102400 bytes, the limit named in too_large.
  s.max_package_bytes = 100 * 1024;
  auto u = updater(s);
  const std::string too_large = "Failed to download update: the package is larger than the limit of 102400 bytes";

  // The declared length, 262144, is over the limit.
  publish(package, release(package));  // with its length
  EXPECT_EQ(update(*u), too_large);
  // With no length declared, the limit can only be enforced while bytes arrive. The response is
  // still refused with the same text.
  qm::http::ServerResponse unsized;  // no length: ends when the connection closes
  unsized.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + package;
  host.set("/pkg/quivermantle", unsized);
  EXPECT_EQ(update(*u), too_large);
  EXPECT_EQ(qm::test::read_file(target), "the running program");
  EXPECT_EQ(fs::directory_iterator(dir)->path(), target);  // nothing left beside it

  // Within the limit, each chunk is on disk beside the program as it arrives.
  s.max_package_bytes = package.size();
  u = updater(s);
  publish(package, release(package));
  std::vector<std::uint64_t> on_disk, received;
  auto found = check(*u);
  ASSERT_TRUE(found && *found);
  std::uint64_t total = 0;
  // Each Progress report looks at the directory while the download is running.
  auto done = qm::test::await(host.runtime().executor(), u->download_and_install(**found, [&](const DownloadEvent& e) {
    if (e.kind != DownloadEvent::Kind::Progress) return;
    total += e.chunk_length;
    received.push_back(total);
    for (const auto& entry : fs::directory_iterator(dir)) {
      // Every file except the target is taken as the package being written, and its size is
      // recorded.
      if (entry.path() != target) on_disk.push_back(entry.file_size());
    }
  }));
  ASSERT_TRUE(done) << done.error();
  // The file's size equals the running total at every report, so each chunk is written before it
  // is reported.
  EXPECT_EQ(on_disk, received);
  EXPECT_EQ(qm::test::read_file(target), package);
  // After install, the package file beside the program is gone.
  EXPECT_EQ(fs::directory_iterator(dir)->path(), target);
}

TEST(UpdaterSettings, BadKeyOrVersionIsRefused) {
  Settings s;
  s.current_version = "0.6.0";
  // "REPLACE-ME" contains a hyphen, which is not Base64, so create refuses it before any request.
  s.pubkey = "REPLACE-ME";
  auto bad_key = Updater::create(s, std::make_shared<qm::http::Client>());
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error(), "Updater settings: Invalid public key: the setting is not Base64 text");
  s.pubkey = signing_key().public_key_setting();
  s.current_version = "six";
  // A current version that is not a semantic version also makes create fail.
  EXPECT_FALSE(Updater::create(s, std::make_shared<qm::http::Client>()));
}
