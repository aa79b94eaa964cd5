/*
 * Runs the update downloader against two loopback HTTPS servers and looks at the saved file, the
 * result record, the error text and the JSON trace, after success and failure alike. The fixture
 * moves the configuration directory to a temporary folder and makes both servers' certificates
 * acceptable; a test then scripts answers, downloads and reads the outcome back. Request counts
 * and trace records build up through a test, so the order of its steps matters. Two further tests
 * need no server: one compares the file hasher with sha256sum, the other feeds addresses to the
 * URL parser.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "manifest_signing.h"
#include "support/file_bytes.h"
#include "support/https_test_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/package_download.h"

namespace {

using namespace ryn;
using nlohmann::json;
using qelvo_test::LoopbackHttpsServer;
using qelvo_test::ScriptedHttpAnswer;

// Fills a string from a fixed-seed generator, so a given size gives the same bytes on each run and
// a shifted or cut body shows in a comparison.
std::string pattern_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat in short cycles. The
    // first x is 3554416254, which gives 0xD3.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Yields an origin that refuses connections: port 0 lets the kernel pick a free port, getsockname
// reads it back, and the socket is closed without ever listening. It relies on no other process
// taking the port in between.
std::string refusing_origin() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

class PackageDownload : public ::testing::Test {
 protected:
  PackageDownload() {
    const std::string bundle = home_.file("cas.pem");
    // Each server has its own certificate file, so both are joined for the mirror to verify as
    // well. The unnamed stream ends with this statement, which flushes the file before its path is
    // handed over.
    std::ofstream(bundle) << qelvo_test::read_all(server_.ca_file())
                          << qelvo_test::read_all(mirror_.ca_file());
    net::set_http_ca_bundle_for_testing(bundle);
  }
  ~PackageDownload() override {
    // These settings belong to the process, not to the fixture, so a cap set by one test would
    // otherwise reach the next.
    net::set_http_ca_bundle_for_testing("");
    set_update_download_size_cap_for_testing(0);
  }
  // Reads the log afresh on each call. Records of earlier downloads in the same test stay in
  // front, which is why callers take back() for the newest. A line that is not JSON throws.
  std::vector<json> trace() const {
    std::vector<json> out;
    std::istringstream in(qelvo_test::read_all(home_.path() / "QELVO" / "logs" / "update_trace.log"));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const json& r : trace()) out.push_back(r.at("stage"));
    return out;
  }
  std::string output() const { return home_.file("out/package.bin"); }

  // Must be declared before env_, whose initialiser reads its path.
  qelvo_test::TempDir home_{"qelvo_download"};
  qelvo_test::ScopedEnv env_{"QELVO_CONFIG_HOME", home_.path().string()};
  qelvo_test::TrustedUpdateService service_;  // hosts include 127.0.0.1 and localhost
  LoopbackHttpsServer server_;
  LoopbackHttpsServer mirror_;
};

TEST_F(PackageDownload, StreamsTheBodyWithProgressAndTrace) {
  const std::string body = pattern_bytes(3 * 1048576);
  server_.script({{200, body, {}}});
  std::vector<std::uint64_t> seen;
  std::string label;
  UpdateDownloadResult result;
  std::string error;
  ASSERT_TRUE(download_update_package(
      server_.origin() + "/pkg.bin?token=secret", output(), "primary", result, &error, nullptr,
      [&](const std::string& l, std::uint64_t done, std::uint64_t total, std::uint64_t) {
        label = l;
        // Repeats of one value are folded, so the later size check counts distinct steps and not
        // mere calls.
        if (seen.empty() || seen.back() != done) seen.push_back(done);
        EXPECT_EQ(total, body.size());
      }))
      << error;
  EXPECT_EQ(qelvo_test::read_all(output()), body);
  EXPECT_EQ(result.bytes_downloaded, body.size());
  EXPECT_EQ(result.declared_size, body.size());
  // The query string is left out of the result and the trace, so a token in it does not reach the
  // log.
  EXPECT_EQ(result.url, server_.origin() + "/pkg.bin");
  EXPECT_EQ(label, "primary");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), body.size());
  EXPECT_EQ(stages(), (std::vector<std::string>{"download_start", "download_redirect_resolution",
                                                "download_progress", "download_progress",
                                                "download_progress", "download_complete"}));
  const std::vector<json> t = trace();
  EXPECT_EQ(t[0].at("url"), server_.origin() + "/pkg.bin");
  EXPECT_EQ(t[1].at("requested_url"), server_.origin() + "/pkg.bin");
  EXPECT_EQ(t[1].at("effective_url"), server_.origin() + "/pkg.bin");
  EXPECT_EQ(t[2].at("origin_role"), "primary");
  EXPECT_TRUE(t[2].contains("avg_throughput_bps") && t[2].contains("elapsed_ms"));
  EXPECT_EQ(t[5].at("bytes_downloaded"), std::to_string(body.size()));
  EXPECT_EQ(t[5].at("action_id"), "update.download");
  EXPECT_EQ(server_.requests().at(0).head.find("User-Agent: ryn_updater/1.0") != std::string::npos, true);
}

TEST_F(PackageDownload, RedirectsAreCheckedBeforeTheyAreFollowed) {
  // Both origins lead to the same server but count as different hosts, each on the allowed list.
  // One answer is used per request, in order.
  server_.script({{302, "", {{"Location", server_.localhost_origin() + "/final.bin?x=1"}}},
                  {200, "payload", {}}});
  UpdateDownloadResult result;
  std::string error;
  ASSERT_TRUE(download_update_package(server_.origin() + "/start.bin", output(), "primary", result,
                                      &error))
      << error;
  EXPECT_EQ(qelvo_test::read_all(output()), "payload");
  EXPECT_EQ(result.effective_url, server_.localhost_origin() + "/final.bin");
  const json resolution = trace().at(1);
  EXPECT_EQ(resolution.at("requested_url"), server_.origin() + "/start.bin");
  EXPECT_EQ(resolution.at("effective_url"), server_.localhost_origin() + "/final.bin");

  // The first row fails on its host, the second on its scheme although the host is allowed; the
  // trace reason tells them apart.
  struct Case {
    std::string location;
    std::string error;
    const char* reason;
  };
  const Case cases[] = {
      {"https://evil.test/x", "Update download host is not allowed: evil.test",
       "effective_url_host_allowlist"},
      {"http://127.0.0.1/x", "Invalid HTTPS URL in download_url: URL must use HTTPS",
       "effective_url_validation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // The successful download above left a file here, which would spoil the check that a refused
    // redirect writes nothing.
    std::filesystem::remove(output());
    server_.script({{302, "", {{"Location", c.location}}}});
    EXPECT_FALSE(download_update_package(server_.origin() + "/start.bin", output(), "primary",
                                         result, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(result.effective_url, c.location);
    EXPECT_EQ(trace().back().at("reason"), c.reason);
    EXPECT_FALSE(std::filesystem::exists(output()));
  }
}

TEST_F(PackageDownload, SizeCaps) {
  set_update_download_size_cap_for_testing(1000);
  UpdateDownloadResult result;
  std::string error;
  // One byte over the cap. The declared length is enough to refuse, no file is left, and the
  // failure counts as http_status; exactly 1000 bytes pass below.
  server_.script({{200, std::string(1001, 'x'), {}}});
  EXPECT_FALSE(download_update_package(server_.origin() + "/p", output(), "primary", result, &error));
  EXPECT_EQ(error, "Update package exceeds maximum allowed size");
  EXPECT_EQ(result.failure_kind, DownloadFailureKind::http_status);
  EXPECT_EQ(trace().back().at("reason"), "content_length_cap");
  EXPECT_FALSE(std::filesystem::exists(output()));

  server_.script({{200, std::string(1000, 'x'), {}}});
  EXPECT_TRUE(download_update_package(server_.origin() + "/p", output(), "primary", result, &error))
      << error;

  // Without a Content-Length header the declared size stays 0 and the excess shows while bytes
  // arrive, so the same cap ends in another reason and in file_io.
  ScriptedHttpAnswer unsized{200, std::string(5000, 'y'), {}};
  unsized.omit_content_length = true;
  server_.script({unsized});
  EXPECT_FALSE(download_update_package(server_.origin() + "/p", output(), "primary", result, &error));
  EXPECT_EQ(result.failure_kind, DownloadFailureKind::file_io);
  EXPECT_EQ(result.declared_size, 0u);
  EXPECT_EQ(trace().back().at("reason"), "download_size_cap");
  EXPECT_EQ(trace().back().at("failure_kind"), "file_io");
}

TEST_F(PackageDownload, TransportAndFileFailures) {
  UpdateDownloadResult result;
  std::string error;
  // Code 7 is libcurl's "could not connect". The result holds the bare message, the error text
  // adds the code, and the trace stores it as a string.
  EXPECT_FALSE(download_update_package(refusing_origin() + "/p", output(), "primary", result, &error));
  EXPECT_EQ(result.error, "curl send/receive failed");
  EXPECT_EQ(error, "curl send/receive failed (code=7)");
  EXPECT_EQ(result.failure_kind, DownloadFailureKind::transport);
  EXPECT_EQ(trace().back().at("reason"), "winhttp_send_receive");
  EXPECT_EQ(trace().back().at("winhttp_error_code"), "7");

  // A plain file stands where the path needs a directory, so the destination cannot be opened
  // although the server answers 200.
  std::ofstream(home_.file("file")) << "x";
  server_.script({{200, "body", {}}});
  EXPECT_FALSE(download_update_package(server_.origin() + "/p", home_.file("file") + "/below/out.bin",
                                       "primary", result, &error));
  EXPECT_EQ(error, "Cannot open update package destination file");
  EXPECT_EQ(result.failure_kind, DownloadFailureKind::file_io);

  server_.script({{200, "", {}}});
  EXPECT_TRUE(download_update_package(server_.origin() + "/empty", output(), "primary", result, &error));
  EXPECT_TRUE(std::filesystem::exists(output()));
  EXPECT_EQ(std::filesystem::file_size(output()), 0u);
}

TEST_F(PackageDownload, FallbackRules) {
  AiPackDownloadSources s;
  s.primary_url = server_.origin() + "/a";
  s.fallback_url = mirror_.origin() + "/a";
  s.output_path = output();
  server_.script({{503, "busy", {}}});
  mirror_.script({{200, "from mirror", {}}});
  AiPackDownloadResult r = download_with_fallback(s);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.used_fallback);
  EXPECT_EQ(r.url, mirror_.origin() + "/a");
  EXPECT_EQ(qelvo_test::read_all(output()), "from mirror");

  // Unlike the 503 above, a 404 is final: the mirror's count stays at 1.
  server_.script({{404, "", {}}});
  r = download_with_fallback(s);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Update download HTTP status 404");
  EXPECT_EQ(mirror_.request_count(), 1u);

  s.fallback_url = s.primary_url;
  // The second answer must stay unused. The 503, the 404 and this 503 make three requests.
  server_.script({{503, "", {}}, {200, "unexpected", {}}});
  r = download_with_fallback(s);
  EXPECT_EQ(r.error, "Update download HTTP status 503");
  EXPECT_EQ(server_.request_count(), 3u);  // the same address is not asked twice

  AiPackDownloadSources empty;
  EXPECT_EQ(download_with_fallback(empty).error, "Download primary URL is empty.");
  empty.primary_url = "https://x.test/";
  EXPECT_EQ(download_with_fallback(empty).error, "Download output path is empty.");
}

TEST_F(PackageDownload, CancellationAndSilence) {
  AiPackDownloadSources s;
  s.primary_url = server_.origin() + "/a";
  s.fallback_url = mirror_.origin() + "/a";
  s.output_path = output();
  // Cancellation is asked for before connecting, so neither address is contacted, and the mirror
  // is not tried as a fallback.
  s.is_cancelled = [] { return true; };
  AiPackDownloadResult r = download_with_fallback(s);
  EXPECT_EQ(r.error, "Download cancelled.");
  EXPECT_EQ(server_.request_count() + mirror_.request_count(), 0u);
  EXPECT_EQ(trace().back().at("reason"), "cancelled_before_connect");

  // A cancel callback shortens the allowed silence to 5 s: a pause mid-body is a time-out. The
  // pause is far longer than 5 s, so that a late progress call cannot let the body resume first;
  // the test does not wait for it.
  ScriptedHttpAnswer pausing{200, std::string(200000, 'p'), {}};
  pausing.pause_after_bytes = 100000;
  pausing.pause_ms = 20000;
  server_.script({pausing});
  mirror_.script({{200, "mirror", {}}});
  // It never cancels; its presence is what brings in the shorter limit.
  s.is_cancelled = [] { return false; };
  r = download_with_fallback(s);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.used_fallback);
  bool primary_timed_out = false;
  // The mirror's records follow the primary's, so back() would miss the failure. A later match
  // overwrites an earlier one, which leaves the verdict to the paused download.
  for (const json& t : trace()) {
    if (t.at("stage") == "download_fail" && t.at("origin_role") == "primary")
      primary_timed_out = t.at("failure_kind") == "timeout" && t.at("reason") == "read_data";
  }
  EXPECT_TRUE(primary_timed_out);
}

TEST(FileSha256, MatchesSha256sumAndReportsFailures) {
  qelvo_test::TempDir dir("qelvo_sha");
  // An empty file, then one byte short of 64 KiB, exactly 64 KiB and one byte over, where mistakes
  // at a block edge show.
  for (const std::size_t size : {std::size_t{0}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537}}) {
    SCOPED_TRACE(size);
    const std::string path = dir.file("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << pattern_bytes(size);
    const std::string command = "sha256sum '" + path + "' > '" + path + ".sum'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string hex;
    ASSERT_TRUE(compute_file_sha256(path, hex));
    EXPECT_EQ(hex, qelvo_test::read_all(path + ".sum").substr(0, 64));
    // Letter case and surrounding spaces must not matter in the expected digest.
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verify_package_sha256(path, "  " + upper + " "));
  }
  // A failed call has to clear the old value so that it cannot pass for a digest.
  std::string hex = "stale";
  std::string error;
  EXPECT_FALSE(compute_file_sha256(dir.file("missing"), hex, &error));
  EXPECT_EQ(error, "Cannot open file for SHA-256.");
  EXPECT_TRUE(hex.empty());
  // An empty expected digest is a mismatch, not a request to skip the comparison.
  EXPECT_FALSE(verify_package_sha256(dir.file("f0"), "", &error));
  EXPECT_EQ(error, "Downloaded package checksum mismatch.");

  // A read error after the first block is not the end of the file.
  int calls = 0;
  // The first read goes to the real file, the second fails with EIO. Taking -1 for the end of the
  // file would give a digest of just the first part.
  set_sha256_file_read_for_testing([&calls](int fd, void* buffer, std::size_t size) -> long {
    if (++calls == 2) {
      errno = EIO;
      return -1;
    }
    return static_cast<long>(::read(fd, buffer, size));
  });
  EXPECT_FALSE(compute_file_sha256(dir.file("f65537"), hex, &error));
  // The hook refers to the local counter, so it is removed before the counter goes out of scope.
  set_sha256_file_read_for_testing({});
  EXPECT_EQ(error, "Cannot read file for SHA-256.");
  EXPECT_TRUE(hex.empty());
}

TEST(UpdateUrlValidation, Table) {
  struct Case {
    const char* url;
    bool ok;
    const char* error;
    std::uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"   ", false, "Invalid URL", 0, ""},
      {"http://host/x", false, "Update URL must use HTTPS", 0, "/x"},
      {"https://host", true, "", 443, "/"},
      {"https://user:pw@host:8443/a/b?q=1", true, "", 8443, "/a/b?q=1"},
      {"https://[zz]/x", false, "Cannot parse update URL", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const UpdateUrlParts p = validate_update_url(c.url);
    EXPECT_EQ(p.ok, c.ok);
    EXPECT_EQ(p.error, c.error);
    if (c.ok) {
      EXPECT_EQ(p.port, c.port);
      EXPECT_EQ(p.path, c.path);
      EXPECT_EQ(p.host, "host");
    }
  }
}

}  // namespace
