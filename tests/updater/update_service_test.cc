// The updater end to end against a real HTTPS server on 127.0.0.1 that a test certificate
// authority vouches for: feed checks, downloads, verification and installation.
#include "shell/plugins/updater/update_service.h"

#include <mutex>

#include <gtest/gtest.h>

#include "engine/log.h"
#include "updater/fixtures.h"

namespace kestrune::updater {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

class RecordingChannel : public commands::Channel {
 public:
  bool send(std::string text) override {
    std::lock_guard lock(mutex_);
    messages.push_back(json::parse(text));
    return true;
  }
  std::mutex mutex_;
  std::vector<json> messages;
};

class UpdateServiceTest : public ::testing::Test {
 protected:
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
    if (keys_ == nullptr) {
      keys_dir_ = new TempDir();
      keys_ = new testing::MinisignKeys(keys_dir_->path());
    }
    testing::make_bundle(bundle_, "0.1.0");
    server_->take_requests();
    log::set_logger([this](log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(log_mutex_);
      if (target == kLogTarget && level == log::Level::Error) errors_.emplace_back(message);
    });
  }
  void TearDown() override { log::set_logger({}); }

  UpdaterSettings settings(std::vector<std::string> endpoints = {}) {
    UpdaterSettings s;
    s.endpoints = endpoints.empty() ? std::vector{server_->url("/latest/update.json")} : endpoints;
    s.pubkey = keys_->pubkey_base64();
    s.current_version = "0.1.0";
    s.ca_file = server_->ca_file();
    s.os = "linux";
    s.arch = "x86_64";
    s.bundle = bundle_;
    s.admin = [](const std::string&, const std::vector<std::string>&) {
      return std::expected<int, std::string>(126);
    };
    return s;
  }
  UpdateService service(UpdaterSettings s) { return UpdateService(Updater::create(s).value()); }

  // Serves `entries` as a signed archive under /files/{name}; answers its signature.
  std::string publish(const std::string& name, const json& entries) {
    stdfs::path file = server_->root() / name;
    testing::make_tar(file, entries);
    return keys_->sign(file);
  }

  static json feed(std::string_view version, const json& download) {
    return {{"version", version},
            {"notes", "Faster scans"},
            {"pub_date", "2026-12-15T10:00:00+00:00"},
            {"platforms", {{"linux-x86_64", download}}}};
  }
  void serve_feed(const json& body, json extra = json::object()) {
    extra["/latest/update.json"] = {{"body", body.dump()}};
    server_->set_routes(extra);
  }

  static testing::HttpsServer* server_;
  static TempDir* keys_dir_;
  static testing::MinisignKeys* keys_;
  TempDir dir_;
  stdfs::path bundle_ = dir_ / "prefix";
  std::mutex log_mutex_;
  std::vector<std::string> errors_;
};

testing::HttpsServer* UpdateServiceTest::server_ = nullptr;
TempDir* UpdateServiceTest::keys_dir_ = nullptr;
testing::MinisignKeys* UpdateServiceTest::keys_ = nullptr;

TEST_F(UpdateServiceTest, NoUpdateFor204AndForEqualOrOlderVersions) {
  json download = {{"url", server_->url("/files/a.tar.gz")}, {"signature", "c2ln"}};
  const json answers[] = {
      json{{"/latest/update.json", {{"status", 204}}}},
      json{{"/latest/update.json", {{"body", feed("0.1.0", download).dump()}}}},
      json{{"/latest/update.json", {{"body", feed("v0.0.9", download).dump()}}}},
      json{{"/latest/update.json", {{"body", feed("0.1.0-rc.1", download).dump()}}}},
  };
  for (const json& routes : answers) {
    server_->set_routes(routes);
    auto answer = service(settings()).check();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->is_null()) << routes.dump();
  }
  auto requests = server_->take_requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const json& request : requests) {
    EXPECT_EQ(request["path"], "/latest/update.json");
    EXPECT_EQ(request["accept"], "application/json");
    EXPECT_EQ(request["userAgent"], "kestrune-updater/0.1.0");
    EXPECT_EQ(request["headers"], json({"Accept", "Host", "User-Agent"}));
  }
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
  EXPECT_EQ((*answer)["date"], "2026-12-15T10:00:00Z");
  EXPECT_EQ((*answer)["body"], "Faster scans");
  // Members in the answer's order; the feed's own members as they were sent.
  EXPECT_TRUE(answer->dump().starts_with(R"({"rid":)")) << answer->dump();
  EXPECT_EQ(json::parse((*answer)["rawJson"].dump()), body);
  ASSERT_TRUE((*answer)["rid"].is_number_unsigned());
  // A second check holds a second update under its own handle.
  EXPECT_NE(updates.check().value()["rid"], (*answer)["rid"]);

  // Without "notes" and "pub_date" both are null; the top-level download is used.
  const std::string text = R"({"version":"0.3.0-beta.1","url":"https://x/a","signature":"s"})";
  server_->set_routes({{"/latest/update.json", {{"body", text}}}});
  auto bare = updates.check();
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ((*bare)["rawJson"].dump(), text);
  EXPECT_EQ((*bare)["version"], "0.3.0-beta.1");
  EXPECT_TRUE((*bare)["date"].is_null());
  EXPECT_TRUE((*bare)["body"].is_null());
}

TEST_F(UpdateServiceTest, FallsBackToTheSecondTargetOrFailsWhenNoneIsThere) {
  json generic = {{"url", server_->url("/files/a.tar.gz")}, {"signature", "c2ln"}};
  serve_feed({{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", generic}}}});
  EXPECT_EQ(service(settings()).check().value()["version"], "0.2.0");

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
  ASSERT_EQ(errors_.size(), 4u);
  EXPECT_EQ(errors_[0], "update endpoint did not respond with a successful status code");
  EXPECT_TRUE(errors_[1].starts_with("failed to deserialize update response: ")) << errors_[1];
  EXPECT_TRUE(errors_[2].starts_with("failed to check for updates: error sending request"))
      << errors_[2];
  EXPECT_EQ(errors_[3], "failed to deserialize update response: `version` is not a string");

  // When no endpoint gives a feed, the check fails with the last error.
  endpoints.pop_back();
  auto failed = service(settings(endpoints)).check();
  EXPECT_EQ(failed.error(), "`version` is not a string");
}

TEST_F(UpdateServiceTest, RefusesPlainEndpointsAndUntrustedServers) {
  auto plain = Updater::create(settings({"http://127.0.0.1/latest/update.json"}));
  EXPECT_EQ(plain.error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_FALSE(
      Updater::create(settings({server_->url("/latest/update.json"), "ftp://h/x"})).has_value());

  // The system's trust store does not know the test authority.
  serve_feed(feed("0.2.0", {{"url", "u"}, {"signature", "s"}}));
  UpdaterSettings untrusted = settings();
  untrusted.ca_file.clear();
  auto answer = service(untrusted).check();
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
}

TEST_F(UpdateServiceTest, InstallsAVerifiedArchiveReportingTheDownload) {
  std::string signature = publish("update.tar.gz", testing::release_entries("0.2.0"));
  auto size = stdfs::file_size(server_->root() / "update.tar.gz");
  serve_feed(feed("0.2.0", {{"url", server_->url("/download/latest")}, {"signature", signature}}),
             {{"/download/latest", {{"status", 302}, {"location", server_->url("/files/u")}}},
              {"/files/u", {{"file", "update.tar.gz"}}}});
  UpdateService updates = service(settings());
  auto rid = updates.check().value()["rid"].get<std::uint64_t>();
  server_->take_requests();

  RecordingChannel channel;
  auto installed = updates.download_and_install(rid, &channel);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  ASSERT_GE(channel.messages.size(), 3u);
  EXPECT_EQ(channel.messages.front(),
            json({{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(channel.messages.back(), json({{"event", "Finished"}}));
  std::uint64_t received = 0;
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
  EXPECT_FALSE(stdfs::exists(bundle_ / "share/kestrune/old-only"));
}

TEST_F(UpdateServiceTest, RefusedDownloadsLeaveTheBundleUnchanged) {
  std::string good = publish("good.tar.gz", testing::release_entries("0.2.0"));
  publish("tampered.tar.gz", testing::release_entries("6.6.6"));
  json hostile_entries = testing::release_entries("0.2.0");
  hostile_entries.push_back({{"name", "kestrune-0.2.0/../../outside-file"}, {"data", "x"}});
  std::string hostile = publish("hostile.tar.gz", hostile_entries);

  struct Case {
    std::string path;
    std::string signature;
    std::string error_part;
  };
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
    auto result = updates.download_and_install(rid, nullptr);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    EXPECT_EQ(testing::run_program(bundle_ / "bin/kestrune"), "0.1.0\n") << c.path;
    EXPECT_EQ(
        testing::tree(dir_.path()),
        (std::vector<std::string>{"prefix", "prefix/bin", "prefix/bin/kestrune", "prefix/share",
                                  "prefix/share/kestrune", "prefix/share/kestrune/old-only"}))
        << c.path;
  }
  EXPECT_EQ(service(settings()).download_and_install(999, nullptr).error(),
            "resource id 999 is invalid");
}

}  // namespace
}  // namespace kestrune::updater
