// The updater end to end against a real HTTPS server on 127.0.0.1 that a test certificate
// authority vouches for: feed checks, downloads, verification and installation.
#include "updater/update_service.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/dirs.h"
#include "shell/plugins/process_plugin.h"
#include "support/recording_channel.h"
#include "updater/fixtures.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;
using kestrune::testing::TempDir;
using nlohmann::json;

// The whole suite shares one HTTPS server and one key pair through static pointers. Each test gets
// its own TempDir, a 0.1.0 bundle at dir_/prefix, and a logger that gathers this updater's error
// messages into errors_.
class UpdateServiceTest : public ::testing::Test {
 protected:
  // Frees the suite's shared objects and resets the pointers, so a later run of the suite in the
  // same process makes them again in SetUp.
  static void TearDownTestSuite() {
    delete keys_;
    delete keys_dir_;
    delete server_;
    keys_ = nullptr;
    keys_dir_ = nullptr;
    server_ = nullptr;
  }
  void SetUp() override {
    // Made once for the suite, here rather than in a suite set-up so that a server that
    // cannot start fails the test instead of skipping it.
    if (server_ == nullptr) server_ = new testing::HttpsServer();
    // The key folder is made together with the keys because MinisignKeys writes its files into
    // that folder, which must outlive them.
    if (keys_ == nullptr) {
      keys_dir_ = new TempDir();
      keys_ = new testing::MinisignKeys(keys_dir_->path());
    }
    // The 0.1.0 bundle that each test installs over, or expects to stay unchanged after a refusal.
    testing::make_bundle(bundle_, "0.1.0");
    // Drops requests recorded by earlier tests, so request counts and contents checked later in
    // this test start from zero.
    server_->take_requests();
    // Only Error messages for kLogTarget are kept. The lock is needed because some tests run
    // checks and installations on other threads, which may log at the same time.
    base::log::set_logger(
        [this](base::log::Level level, std::string_view target, std::string_view message) {
          std::lock_guard lock(log_mutex_);
          if (target == kLogTarget && level == base::log::Level::Error)
            errors_.emplace_back(message);
        });
  }
  // Removes the logger before the fixture dies, since the lambda captures this.
  void TearDown() override { base::log::set_logger({}); }

  // The defaults point at the suite server's feed through the test authority's CA file, claim
  // version 0.1.0, and make the platform target linux-x86_64.
  UpdaterSettings settings(std::vector<std::string> endpoints = {}) {
    UpdaterSettings s;
    // An empty list means the one standard feed path on the suite server.
    s.endpoints = endpoints.empty() ? std::vector{server_->url("/latest/update.json")} : endpoints;
    s.pubkey = keys_->pubkey_base64();
    s.current_version = "0.1.0";
    s.ca_file = server_->ca_file();
    s.os = "linux";
    s.arch = "x86_64";
    s.bundle = bundle_;
    s.elevation = std::make_shared<testing::StandInPrompt>(false);
    return s;
  }
  // value() throws when Updater::create refuses the settings, so tests that expect a refusal call
  // Updater::create themselves.
  UpdateService service(UpdaterSettings s) { return UpdateService(Updater::create(s).value()); }

  // Serves `entries` as a signed archive under /files/{name}; answers its signature.
  std::string publish(const std::string& name, const json& entries) {
    // The archive goes under the server root, where a route such as {"file": name} serves it.
    stdfs::path file = server_->root() / name;
    testing::make_tar(file, entries);
    return keys_->sign(file);
  }

  // The pub_date is given with a +00:00 offset, which check reports in Z form. Only the
  // linux-x86_64 platform is listed.
  static json feed(std::string_view version, const json& download) {
    return {{"version", version},
            {"notes", "Faster scans"},
            {"pub_date", "2026-12-15T10:00:00+00:00"},
            {"platforms", {{"linux-x86_64", download}}}};
  }
  // set_routes replaces every route. The feed path is written last, so it wins over any entry with
  // the same key in extra.
  void serve_feed(const json& body, json extra = json::object()) {
    extra["/latest/update.json"] = {{"body", body.dump()}};
    server_->set_routes(extra);
  }

  // Created lazily in SetUp and freed in TearDownTestSuite.
  static testing::HttpsServer* server_;
  static TempDir* keys_dir_;
  static testing::MinisignKeys* keys_;
  TempDir dir_;
  // Built after dir_ because it is declared after it, so dir_ is ready here.
  stdfs::path bundle_ = dir_ / "prefix";
  std::mutex log_mutex_;
  // Guarded by log_mutex_ while the logger is set; tests read it only after their updater calls
  // have returned.
  std::vector<std::string> errors_;
};

// Out-of-class definitions of the static members, all null until the first SetUp.
testing::HttpsServer* UpdateServiceTest::server_ = nullptr;
TempDir* UpdateServiceTest::keys_dir_ = nullptr;
testing::MinisignKeys* UpdateServiceTest::keys_ = nullptr;

// Four answers that must all yield no update: a 204 status, the same version, an older version
// with a v prefix, and a pre-release of 0.1.0, which ranks below 0.1.0.
TEST_F(UpdateServiceTest, NoUpdateFor204AndForEqualOrOlderVersions) {
  // The signature is never verified here, because no answer leads to a download.
  json download = {{"url", server_->url("/files/a.tar.gz")}, {"signature", "c2ln"}};
  const json answers[] = {
      json{{"/latest/update.json", {{"status", 204}}}},
      json{{"/latest/update.json", {{"body", feed("0.1.0", download).dump()}}}},
      json{{"/latest/update.json", {{"body", feed("v0.0.9", download).dump()}}}},
      json{{"/latest/update.json", {{"body", feed("0.1.0-rc.1", download).dump()}}}},
  };
  for (const json& routes : answers) {
    server_->set_routes(routes);
    // A new service for each answer, so no state carries over between checks.
    auto answer = service(settings()).check();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->is_null()) << routes.dump();
  }
  auto requests = server_->take_requests();
  // Four checks and four requests, so no check retries or sends a second request.
  ASSERT_EQ(requests.size(), 4u);
  for (const json& request : requests) {
    EXPECT_EQ(request["path"], "/latest/update.json");
    EXPECT_EQ(request["accept"], "application/json");
    EXPECT_EQ(request["userAgent"], "kestrune-updater/0.1.0");
    // The header list must match exactly, so any extra header the client sends fails the test.
    EXPECT_EQ(request["headers"], json({"Accept", "Host", "User-Agent"}));
  }
  // An answer of no update is not an error, so nothing is logged.
  EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(UpdateServiceTest, OffersAGreaterVersionWithItsMetadata) {
  json body = feed("v0.2.0", {{"url", server_->url("/files/a.tar.gz")}, {"signature", "c2ln"}});
  serve_feed(body);
  UpdateService updates = service(settings());
  auto answer = updates.check();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["currentVersion"], "0.1.0");
  EXPECT_EQ((*answer)["version"], "0.2.0");
  // The +00:00 offset from the feed comes back normalized to Z.
  EXPECT_EQ((*answer)["date"], "2026-12-15T10:00:00Z");
  EXPECT_EQ((*answer)["body"], "Faster scans");
  // Members in the answer's order; the feed's own members as they were sent.
  EXPECT_TRUE(answer->dump().starts_with(R"({"rid":)")) << answer->dump();
  // rawJson must hold the feed as it was sent, compared after parsing.
  EXPECT_EQ(json::parse((*answer)["rawJson"].dump()), body);
  ASSERT_TRUE((*answer)["rid"].is_number_unsigned());
  // A second check holds a second update under its own handle.
  EXPECT_NE(updates.check().value()["rid"], (*answer)["rid"]);

  // A leap second is a valid date and time.
  body["pub_date"] = "2016-12-31T23:59:60Z";
  // Same feed with only pub_date changed to a leap-second time.
  serve_feed(body);
  auto leap = updates.check();
  ASSERT_TRUE(leap.has_value()) << leap.error();
  EXPECT_EQ((*leap)["date"], "2016-12-31T23:59:60Z");

  // Without "notes" and "pub_date" both are null; the top-level download is used.
  const std::string text = R"({"version":"0.3.0-beta.1","url":"https://x/a","signature":"s"})";
  // The body is served as a literal text rather than a json dump, so the next line can compare
  // rawJson byte for byte and prove that member order is kept. With no platforms object, the
  // top-level url and signature are the download.
  server_->set_routes({{"/latest/update.json", {{"body", text}}}});
  auto bare = updates.check();
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ((*bare)["rawJson"].dump(), text);
  EXPECT_EQ((*bare)["version"], "0.3.0-beta.1");
  EXPECT_TRUE((*bare)["date"].is_null());
  EXPECT_TRUE((*bare)["body"].is_null());
}

// The targets are tried in order: linux-x86_64-app first, then linux-x86_64. Here only the second
// exists, so it is used.
TEST_F(UpdateServiceTest, FallsBackToTheSecondTargetOrFailsWhenNoneIsThere) {
  json generic = {{"url", server_->url("/files/a.tar.gz")}, {"signature", "c2ln"}};
  serve_feed({{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", generic}}}});
  EXPECT_EQ(service(settings()).check().value()["version"], "0.2.0");

  // With neither target present, the error names both fallbacks in order.
  serve_feed({{"version", "0.2.0"}, {"platforms", {{"darwin-aarch64", generic}}}});
  EXPECT_EQ(service(settings()).check().error(),
            "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found "
            "in the response `platforms` object");
}

TEST_F(UpdateServiceTest, TriesTheNextEndpointAfterEachKindOfFailure) {
  json good = feed("0.2.0", {{"url", server_->url("/files/a.tar.gz")}, {"signature", "c2ln"}});
  server_->set_routes({{"/a/latest/update.json", {{"status", 500}, {"body", "oops"}}},
                       {"/b/latest/update.json", {{"body", "{not json"}}},
                       {"/c/latest/update.json", {{"body", R"({"version": 3})"}}},
                       {"/latest/update.json", {{"body", good.dump()}}}});
  std::vector<std::string> endpoints = {
      server_->url("/a/latest/update.json"), server_->url("/b/latest/update.json"),
      "https://127.0.0.1:1/latest/update.json", server_->url("/c/latest/update.json"),
      server_->url("/latest/update.json")};
  auto answer = service(settings(endpoints)).check();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["version"], "0.2.0");
  // One logged error for each of the four failures, in endpoint order; the good feed ends the
  // search.
  ASSERT_EQ(errors_.size(), 4u);
  EXPECT_EQ(errors_[0], "update endpoint did not respond with a successful status code");
  EXPECT_TRUE(errors_[1].starts_with("failed to deserialize update response: ")) << errors_[1];
  EXPECT_TRUE(errors_[2].starts_with("failed to check for updates: error sending request"))
      << errors_[2];
  EXPECT_EQ(errors_[3], "failed to deserialize update response: `version` is not a string");

  // When no endpoint gives a feed, the check fails with the last error.
  endpoints.pop_back();
  // Without the good endpoint, the check returns the error of the last endpoint tried (the /c
  // one), without the log's prefix.
  auto failed = service(settings(endpoints)).check();
  EXPECT_EQ(failed.error(), "`version` is not a string");
}

TEST_F(UpdateServiceTest, RefusesPlainEndpointsAndUntrustedServers) {
  // A plain http endpoint is refused when the updater is created, before any request is sent.
  auto plain = Updater::create(settings({"http://127.0.0.1/latest/update.json"}));
  EXPECT_EQ(plain.error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  // One bad scheme in a list with a good endpoint is enough to refuse the whole list.
  EXPECT_FALSE(
      Updater::create(settings({server_->url("/latest/update.json"), "ftp://h/x"})).has_value());

  // The system's trust store does not know the test authority.
  serve_feed(feed("0.2.0", {{"url", "u"}, {"signature", "s"}}));
  UpdaterSettings untrusted = settings();
  // With no CA file, only the system trust store is used, and it cannot verify the test server's
  // certificate.
  untrusted.ca_file.clear();
  auto answer = service(untrusted).check();
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
}

// The feed's url answers with a 302 redirect to /files/u, so the download must follow the redirect
// to reach the archive.
TEST_F(UpdateServiceTest, InstallsAVerifiedArchiveReportingTheDownload) {
  std::string signature = publish("update.tar.gz", testing::release_entries("0.2.0"));
  // The archive's size on disk, which the Started event must report as contentLength.
  auto size = stdfs::file_size(server_->root() / "update.tar.gz");
  serve_feed(feed("0.2.0", {{"url", server_->url("/download/latest")}, {"signature", signature}}),
             {{"/download/latest", {{"status", 302}, {"location", server_->url("/files/u")}}},
              {"/files/u", {{"file", "update.tar.gz"}}}});
  UpdateService updates = service(settings());
  auto rid = updates.check().value()["rid"].get<std::uint64_t>();
  // Drops the feed request, so the loop below sees only the download requests.
  server_->take_requests();

  kestrune::testing::RecordingChannel channel;
  auto installed = updates.download_and_install(rid, &channel);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  // The events are Started first, then one or more Progress events, then Finished.
  ASSERT_GE(channel.messages.size(), 3u);
  EXPECT_EQ(channel.messages.front(),
            json({{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(channel.messages.back(), json({{"event", "Finished"}}));
  std::uint64_t received = 0;
  // Every message between the first and the last must be Progress, and their chunkLength values
  // must add up to the file size.
  for (std::size_t i = 1; i + 1 < channel.messages.size(); ++i) {
    EXPECT_EQ(channel.messages[i]["event"], "Progress");
    received += channel.messages[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, size);
  for (const json& request : server_->take_requests()) {
    EXPECT_EQ(request["accept"], "application/octet-stream");
    EXPECT_EQ(request["userAgent"], "kestrune-updater/0.1.0");
  }

  // Started again from the same path, the program is the new version.
  EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.2.0\n");
  // A file that exists only in the 0.1.0 bundle is gone, so the install replaces the bundle rather
  // than merging into it.
  EXPECT_FALSE(stdfs::exists(bundle_ / "share/kestrune/old-only"));
}

TEST_F(UpdateServiceTest, RefusedDownloadsLeaveTheBundleUnchanged) {
  std::string good = publish("good.tar.gz", testing::release_entries("0.2.0"));
  // This archive is signed for itself, but its case below pairs it with good's signature.
  publish("tampered.tar.gz", testing::release_entries("6.6.6"));
  json hostile_entries = testing::release_entries("0.2.0");
  // An extra entry whose path climbs out of the extraction folder through .. components.
  hostile_entries.push_back({{"name", "kestrune-0.2.0/../../outside-file"}, {"data", "x"}});
  std::string hostile = publish("hostile.tar.gz", hostile_entries);

  struct Case {
    std::string path;
    std::string signature;
    std::string error_part;
  };
  // Each case gives a path to download, the signature the feed announces, and a part of the
  // expected error. missing.tar.gz has no route, so the server answers 404.
  const Case cases[] = {
      {"/files/tampered.tar.gz", good, "the signature does not match the archive"},
      {"/files/missing.tar.gz", good, "Download request failed with status: 404"},
      {"/files/hostile.tar.gz", hostile, "has a `..` component"},
      {"/files/good.tar.gz", "bm90IGEgc2lnbmF0dXJl", "invalid minisign signature"},
  };
  for (const Case& c : cases) {
    serve_feed(feed("0.2.0", {{"url", server_->url(c.path)}, {"signature", c.signature}}),
               {{"/files/tampered.tar.gz", {{"file", "tampered.tar.gz"}}},
                {"/files/hostile.tar.gz", {{"file", "hostile.tar.gz"}}},
                {"/files/good.tar.gz", {{"file", "good.tar.gz"}}}});
    UpdateService updates = service(settings());
    auto rid = updates.check().value()["rid"].get<std::uint64_t>();
    // A null channel means no progress events are sent.
    auto result = updates.download_and_install(rid, nullptr);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.1.0\n") << c.path;
    // The listing must match the 0.1.0 bundle exactly, so a refused download leaves no staging
    // files or extracted folders in dir_.
    EXPECT_EQ(testing::tree(dir_.path()),
              (std::vector<std::string>{"prefix", "prefix/bin", "prefix/bin/kestrune",
                                        "prefix/kestrune-bundle.json", "prefix/share",
                                        "prefix/share/kestrune", "prefix/share/kestrune/old-only"}))
        << c.path;
  }
  // A rid that no check produced is refused on a fresh service.
  EXPECT_EQ(service(settings()).download_and_install(999, nullptr).error(),
            "resource id 999 is invalid");
}

// Runs `f` on a thread of its own and waits at most `limit` for it; none when it has not
// ended by then (the thread is left to the end of the test program).
template <class F>
auto within(std::chrono::seconds limit, F f) -> std::optional<decltype(f())> {
  using Result = decltype(f());
  // Shared with the thread, so the promise outlives this function when it returns nullopt while f
  // is still running.
  auto done = std::make_shared<std::promise<Result>>();
  auto answer = done->get_future();
  // Detached so that a hanging f cannot block this function or the test's exit.
  std::thread([done, f = std::move(f)]() mutable { done->set_value(f()); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// A server that sends a part and then nothing more: the feed and the archive each fail
// once too little has come for the stall time, and the bundle stays as it was.
TEST_F(UpdateServiceTest, AStalledFeedOrDownloadFailsAfterTheStallTime) {
  // The archive route sends its first 200 bytes and then nothing more. The feed route at
  // /latest/stalls.json does the same after 5 bytes.
  std::string signature = publish("stalls.tar.gz", testing::release_entries("0.2.0"));
  serve_feed(feed("0.2.0", {{"url", server_->url("/files/stalls")}, {"signature", signature}}),
             {{"/files/stalls", {{"file", "stalls.tar.gz"}, {"stall_after", 200}}},
              {"/latest/stalls.json", {{"body", feed("0.2.0", {}).dump()}, {"stall_after", 5}}}});
  UpdaterSettings s = settings();
  // With a 2 s stall time, the expected text reads "less than 1 byte a second for 2 seconds".
  s.stall_time = std::chrono::seconds(2);
  // Held through a shared_ptr because the detached thread in within copies it and may still be
  // using it after the test ends.
  auto updates = std::make_shared<UpdateService>(Updater::create(s).value());
  auto rid = updates->check().value()["rid"].get<std::uint64_t>();
  // 60 s is far above the 2 s stall time, so a nullopt here means the stall was never detected.
  auto installed = within(std::chrono::seconds(60),
                          [updates, rid] { return updates->download_and_install(rid, nullptr); });
  ASSERT_TRUE(installed.has_value()) << "the download was still waiting after 60 s";
  ASSERT_FALSE(installed->has_value());
  EXPECT_EQ(installed->error(), "error sending request for url (" + server_->url("/files/stalls") +
                                    "): the transfer stalled: less than 1 byte a second for 2 "
                                    "seconds");
  EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.1.0\n");

  // The same settings pointed at the stalling feed, so here the check itself must stall and fail.
  s.endpoints = {server_->url("/latest/stalls.json")};
  auto stalled_feed = std::make_shared<UpdateService>(Updater::create(s).value());
  auto checked = within(std::chrono::seconds(60), [stalled_feed] { return stalled_feed->check(); });
  ASSERT_TRUE(checked.has_value()) << "the check was still waiting after 60 s";
  ASSERT_FALSE(checked->has_value());
  EXPECT_NE(checked->error().find("the transfer stalled"), std::string::npos) << checked->error();
}

// One installation at a time, and once one has put a new version in place the next ones
// are refused until a restart: three at once on one offer and a later offer.
TEST_F(UpdateServiceTest, InstallsOnceUntilTheRestart) {
  // Two signed releases, 0.2.0 and 0.3.0. Only v2 is offered first, while the v3 route waits for
  // the later offer.
  std::string v2 = publish("v2.tar.gz", testing::release_entries("0.2.0"));
  std::string v3 = publish("v3.tar.gz", testing::release_entries("0.3.0"));
  serve_feed(feed("0.2.0", {{"url", server_->url("/files/v2")}, {"signature", v2}}),
             {{"/files/v2", {{"file", "v2.tar.gz"}}}, {"/files/v3", {{"file", "v3.tar.gz"}}}});
  UpdateService updates = service(settings());
  auto rid = updates.check().value()["rid"].get<std::uint64_t>();
  std::vector<std::future<std::expected<void, std::string>>> runs;
  for (int i = 0; i < 3; ++i) {
    // Three installs of the same rid start at once. The [&] capture is sound because every future
    // is read below, before updates and rid go out of scope.
    runs.push_back(
        std::async(std::launch::async, [&] { return updates.download_and_install(rid, nullptr); }));
  }
  int succeeded = 0;
  const std::string pending =
      "Kestrune 0.2.0 is already installed and starts with the next restart; restart Kestrune "
      "before installing another update";
  for (auto& run : runs) {
    auto result = run.get();
    if (result) {
      ++succeeded;
    } else {
      // Depending on timing, a losing run either overlaps the winner or starts after it has
      // finished, so either text is accepted.
      EXPECT_TRUE(result.error() == "an update is already being installed" ||
                  result.error() == pending)
          << result.error();
    }
  }
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.2.0\n");

  serve_feed(feed("0.3.0", {{"url", server_->url("/files/v3")}, {"signature", v3}}),
             {{"/files/v3", {{"file", "v3.tar.gz"}}}});
  // A newer offer after a successful install is still refused with the pending text until a
  // restart.
  auto later = updates.check().value()["rid"].get<std::uint64_t>();
  EXPECT_EQ(updates.download_and_install(later, nullptr).error(), pending);
  EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.2.0\n");
  // The folder listing of dir_ is the bundle's listing plus the prefix entry itself, so the
  // installs left nothing else in dir_.
  EXPECT_EQ(testing::tree(dir_.path()).size(), testing::tree(bundle_).size() + 1);
}

// Bodies above the limits are refused before they are held: a feed above 1 MiB, an
// archive above the configured cap, and a declared Content-Length above the cap before
// any of the body is read.
TEST_F(UpdateServiceTest, RefusesBodiesAboveTheLimits) {
  json big_feed = feed("0.2.0", {{"url", server_->url("/files/a.tar.gz")}, {"signature", "c2ln"}});
  // 1,500,000 characters of notes push the feed past the 1048576-byte limit.
  big_feed["notes"] = std::string(1'500'000, 'n');
  serve_feed(big_feed);
  auto check = service(settings()).check();
  ASSERT_FALSE(check.has_value());
  EXPECT_TRUE(check.error().ends_with("the response is larger than the limit of 1048576 bytes"))
      << check.error();
  // A single endpoint fails once, so there is exactly one log entry, carrying the check prefix.
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].starts_with("failed to check for updates: ")) << errors_[0];

  // 300000 bytes, three times the 100000-byte cap set below.
  testing::write_file(server_->root() / "big.bin", std::string(300'000, 'z'));
  std::string signature = keys_->sign(server_->root() / "big.bin");
  struct Case {
    json route;
    std::string error;
  };
  // In the first case the real body exceeds the cap. In the second the body is tiny but declares a
  // length of 1000000000000, which must be refused from the header alone.
  const Case cases[] = {
      {{{"file", "big.bin"}},
       "the update archive of 300000 bytes is larger than the limit of 100000 bytes"},
      {{{"body", "tiny"}, {"length", 1'000'000'000'000}},
       "the update archive of 1000000000000 bytes is larger than the limit of 100000 bytes"},
  };
  for (const Case& c : cases) {
    serve_feed(feed("0.2.0", {{"url", server_->url("/files/archive")}, {"signature", signature}}),
               {{"/files/archive", c.route}});
    UpdaterSettings limited = settings();
    limited.limits.archive_bytes = 100'000;
    UpdateService updates = service(limited);
    auto rid = updates.check().value()["rid"].get<std::uint64_t>();
    kestrune::testing::RecordingChannel channel;
    auto result = updates.download_and_install(rid, &channel);
    ASSERT_FALSE(result.has_value()) << c.route.dump();
    EXPECT_EQ(result.error(), c.error);
    // No Started event means both archives were refused before any of the body was taken in.
    EXPECT_EQ(channel.messages, std::vector<json>{}) << "no body was taken in";
    EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.1.0\n");
  }
}

// The archive goes to a file of the temporary folder, which must have room for it: the
// declared length is compared with the free space before the body is taken in. The
// folder is a 1 MiB tmpfs in a private mount namespace of a child process.
TEST_F(UpdateServiceTest, RefusesADownloadTheTemporaryFolderHasNoRoomFor) {
  // Mounting needs root, so the test is skipped for other users rather than failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  // 2 << 20 is 2097152 bytes, twice the 1 MiB tmpfs.
  testing::write_file(server_->root() / "two-mib.bin", std::string(2 << 20, 'z'));
  std::string signature = keys_->sign(server_->root() / "two-mib.bin");
  serve_feed(feed("0.2.0", {{"url", server_->url("/files/a")}, {"signature", signature}}),
             {{"/files/a", {{"file", "two-mib.bin"}}}});
  TempDir small;
  const std::string out = kestrune::testing::run_in_child([&] {
                            std::string out = "mount failed";
                            // The child gets its own mount namespace, makes / recursively private
                            // so the new mount does not reach other namespaces, and mounts a 1 MiB
                            // tmpfs over small. If any step fails, the text stays "mount failed".
                            if (unshare(CLONE_NEWNS) == 0 &&
                                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=1m") == 0) {
                              // Drops the fixture's logger in the child.
                              base::log::set_logger({});
                              UpdaterSettings s = settings();
                              s.download_dir = small.path();
                              UpdateService updates = service(s);
                              auto rid = updates.check().value()["rid"].get<std::uint64_t>();
                              auto result = updates.download_and_install(rid, nullptr);
                              out = result ? "installed" : result.error();
                              // The program's output is appended to show that the bundle still
                              // runs as 0.1.0 after the refusal.
                              out += "\n" + testing::run_program(bundle_ / "bin/kestrune");
                            }
                            return out;
                          }).text;
  EXPECT_TRUE(
      out.starts_with("not enough free space to download the update: it needs 2097152 bytes, "))
      << out;
  EXPECT_TRUE(out.ends_with(" are free\n0.1.0\n")) << out;
}

// Run in place from the build tree, the running program's folder carries no manifest: the
// installation fails with a clear text, logged, before anything is downloaded or moved.
TEST_F(UpdateServiceTest, RefusesToReplaceTheFolderOfAProgramThatIsNotInABundle) {
  std::string signature = publish("update.tar.gz", testing::release_entries("0.2.0"));
  serve_feed(feed("0.2.0", {{"url", server_->url("/files/u")}, {"signature", signature}}),
             {{"/files/u", {{"file", "update.tar.gz"}}}});
  UpdaterSettings s = settings();
  // An empty bundle path makes the updater use the running program's folder, which is this test
  // program's build tree.
  s.bundle.clear();  // the running program's: this test program in the build tree
  UpdateService updates = service(s);
  auto rid = updates.check().value()["rid"].get<std::uint64_t>();
  server_->take_requests();
  // A snapshot of the build tree, which must be unchanged after the refusal.
  const auto build_tree = testing::tree(KESTRUNE_BINARY_DIR "/bin");
  auto result = updates.download_and_install(rid, nullptr);
  ASSERT_FALSE(result.has_value());
  const std::string expected =
      stdfs::canonical(KESTRUNE_BINARY_DIR).string() +
      " is not an installed Kestrune bundle (it holds no kestrune-bundle.json), so an update "
      "cannot replace it; install Kestrune with `cmake --install` to update it in place";
  EXPECT_EQ(result.error(), expected);
  // The same text is logged once, with the install prefix.
  EXPECT_EQ(errors_, std::vector<std::string>{"failed to install the update: " + expected});
  // No request is recorded, so the refusal came before any download.
  EXPECT_EQ(server_->take_requests(), std::vector<json>{});
  EXPECT_EQ(testing::tree(KESTRUNE_BINARY_DIR "/bin"), build_tree);
}

// The bundle as `cmake --install` lays it out in a prefix shared with other programs: an
// update replaces lib/kestrune/ and nothing else.
TEST_F(UpdateServiceTest, UpdatesAnInstalledBundleInASharedPrefix) {
  const stdfs::path prefix = dir_ / "usr-local";
  // Installs the built project into a fresh prefix inside dir_, the way a user would.
  testing::run(fmt::format("cmake --install '{}' --prefix '{}' >/dev/null", KESTRUNE_BINARY_DIR,
                           prefix.string()));
  const stdfs::path bundle = prefix / "lib/kestrune";
  // bin/kestrune is a relative link into the bundle, so the prefix can be moved as a whole.
  EXPECT_EQ(stdfs::read_symlink(prefix / "bin/kestrune"), "../lib/kestrune/bin/kestrune");
  EXPECT_EQ(stdfs::canonical(prefix / "bin/kestrune"), stdfs::canonical(bundle / "bin/kestrune"));
  const json manifest = json::parse(testing::read_file(bundle / "kestrune-bundle.json"));
  EXPECT_EQ(manifest["version"], "0.1.0");
  // Every file the manifest lists must exist in the bundle as a regular file.
  for (const json& file : manifest["files"]) {
    EXPECT_TRUE(stdfs::is_regular_file(bundle / file.get<std::string>())) << file;
  }
  EXPECT_TRUE(stdfs::is_regular_file(bundle / "bin/kestrune-helper"));
  EXPECT_TRUE(stdfs::is_regular_file(bundle / "share/kestrune/rules/cache_rules.yaml"));
  EXPECT_EQ(testing::read_file(bundle / "share/kestrune/icons/32x32.png"),
            testing::read_file(testing::source_path("icons/32x32.png")));
  const std::string desktop = testing::read_file(prefix / "share/applications/kestrune.desktop");
  // The desktop entry's Exec line holds the quoted absolute path of the link in the prefix.
  EXPECT_NE(desktop.find("\nExec=\"" + prefix.string() + "/bin/kestrune\"\n"), std::string::npos)
      << desktop;
  EXPECT_NE(desktop.find("\nIcon=kestrune\n"), std::string::npos) << desktop;
  EXPECT_TRUE(stdfs::is_regular_file(prefix / "share/icons/hicolor/128x128/apps/kestrune.png"));
  // Started through the link, the program finds its resources in the bundle, as it finds
  // them in the build tree when run in place.
  EXPECT_EQ(platform::resource_dir_of(stdfs::canonical(prefix / "bin/kestrune")).value(),
            stdfs::canonical(bundle / "share/kestrune"));
  // Run in place, the build tree's own share/kestrune is the resource folder.
  EXPECT_EQ(platform::resource_dir_of(KESTRUNE_BINARY_DIR "/bin/kestrune").value(),
            stdfs::canonical(KESTRUNE_BINARY_DIR "/share/kestrune"));
  EXPECT_TRUE(stdfs::is_regular_file(KESTRUNE_BINARY_DIR "/share/kestrune/icons/32x32.png"));

  // Other programs share the prefix.
  testing::write_file(prefix / "bin/other-tool", "another program");
  // Files of other programs in the same prefix, which the update must not touch.
  testing::write_file(prefix / "lib/other/libother.so", "its library");
  testing::write_file(prefix / "share/doc/other/README", "its documents");
  // Lists every path in the prefix except those under lib/kestrune, so the update's effect on the
  // rest can be compared.
  auto outside = [&] {
    std::vector<std::string> names;
    for (const std::string& name : testing::tree(prefix)) {
      if (!name.starts_with("lib/kestrune")) names.push_back(name);
    }
    return names;
  };
  const auto outside_before = outside();

  // The release: the installed bundle with the new version's manifest and a new resource.
  TempDir release;
  // The release archive's top folder is kestrune, holding a copy of the installed bundle.
  stdfs::copy(bundle, release / "kestrune", stdfs::copy_options::recursive);
  json next = manifest;
  next["version"] = "0.2.0";
  next["files"].push_back("share/kestrune/new-in-0.2.0");
  testing::write_file(release / "kestrune/kestrune-bundle.json", next.dump());
  testing::write_file(release / "kestrune/share/kestrune/new-in-0.2.0", "new");
  // Packs the kestrune folder from the release folder, so kestrune is the archive's single top
  // entry.
  testing::run(fmt::format("tar -czf '{}' -C '{}' kestrune",
                           (server_->root() / "release.tar.gz").string(), release.path().string()));
  std::string signature = keys_->sign(server_->root() / "release.tar.gz");
  serve_feed(feed("0.2.0", {{"url", server_->url("/files/release")}, {"signature", signature}}),
             {{"/files/release", {{"file", "release.tar.gz"}}}});
  UpdaterSettings s = settings();
  // The bundle inside the prefix is the one the update replaces.
  s.bundle = bundle;
  UpdateService updates = service(s);
  auto rid = updates.check().value()["rid"].get<std::uint64_t>();
  auto installed = updates.download_and_install(rid, nullptr);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  EXPECT_EQ(json::parse(testing::read_file(bundle / "kestrune-bundle.json"))["version"], "0.2.0");
  EXPECT_EQ(testing::read_file(bundle / "share/kestrune/new-in-0.2.0"), "new");
  // Nothing outside lib/kestrune changed, including the other program's files.
  EXPECT_EQ(outside(), outside_before);
  EXPECT_EQ(testing::read_file(prefix / "bin/other-tool"), "another program");
  // The link in bin still resolves to the updated bundle's program.
  EXPECT_EQ(stdfs::canonical(prefix / "bin/kestrune"), stdfs::canonical(bundle / "bin/kestrune"));
}

// After an update the program is started again; it must begin with standard input, output
// and error only: not with handles the updater opened (sockets, the archive), nor with
// those the window libraries open without close-on-exec (the running program holds
// /dev/urandom twice and a copy of standard error). The update runs in a child that
// starts with such handles only; the restart replaces it with a program that reports
// what it holds.
TEST_F(UpdateServiceTest, RestartAfterAnUpdateInheritsNoHandles) {
  json entries = testing::release_entries("0.2.0");
  // The entry at index 3 gets its content from the kestrune-fd-report program instead of inline
  // data, and that program is what the restart starts.
  entries[3].erase("data");
  entries[3]["source"] = KESTRUNE_BINARY_DIR "/tests/kestrune-fd-report";
  std::string signature = publish("report.tar.gz", entries);
  serve_feed(feed("0.2.0", {{"url", server_->url("/files/report")}, {"signature", signature}}),
             {{"/files/report", {{"file", "report.tar.gz"}}}});
  int fds[2];
  // The child's standard output goes into this pipe, so the parent can read the restarted
  // program's report.
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], 1);
    // Closes every handle from 3 upward, then opens two /dev/urandom handles and duplicates
    // standard error without close-on-exec. The child then holds exactly those extra handles.
    close_range(3, ~0U, 0);
    open("/dev/urandom", O_RDONLY);
    open("/dev/urandom", O_RDONLY);
    dup(2);
    base::log::set_logger({});
    UpdateService updates = service(settings());
    auto answer = updates.check();
    // Exit codes 3 and 4 mark a failed check or install. Code 5 is reached only if restart
    // returned instead of replacing the process, so status 0 can only come from the restarted
    // program.
    if (!answer || answer->is_null()) _exit(3);
    if (!updates.download_and_install((*answer)["rid"].get<std::uint64_t>(), nullptr)) _exit(4);
    shell::ProcessPlugin process(bundle_ / "bin/kestrune", {(bundle_ / "bin/kestrune").string()});
    process.invoke("restart", json::object(), shell::CallContext{}, [](shell::Answer) {});
    _exit(5);
  }
  // The parent closes its write end, so the read loop ends once the child and its replacement
  // close theirs.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The restarted program held only handles 0, 1 and 2.
  EXPECT_EQ(out, "0 1 2\n");
}

}  // namespace
}  // namespace kestrune::updater
