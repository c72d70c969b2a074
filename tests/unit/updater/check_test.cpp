// The update check against a real HTTPS server: the request it sends, the statuses, the
// manifest and the choice of the package.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "fixture.h"
#include "platform/updater/http.h"

namespace velmora::platform::updater {
namespace {

// Gives the message of a `Failure` outcome, or a fixed text for the other alternatives, so that
// assertion output always shows something.
std::string failure_of(const CheckOutcome& outcome) {
  if (auto* f = std::get_if<Failure>(&outcome)) return f->message;
  return "(no failure)";
}

// `offer` serves the given manifest at "/latest.json" with status 200 and runs one check against
// that address.
class CheckTest : public UpdaterTest {
 protected:
  // Answers with `manifest` and checks.
  static CheckOutcome offer(const std::string& manifest) {
    server().route("/latest.json", 200, manifest);
    return check(config(), server().url("/latest.json"));
  }
};

// Each placeholder is filled in both the path and the query: target "linux", arch "x86_64",
// current version "0.4.4" and bundle type "app". The 204 answer makes the outcome `NoUpdate`. The
// request also asks for JSON and sends a user agent that carries the version.
TEST_F(CheckTest, PlaceholdersInPathAndQueryAndTheRequestHeaders) {
  server().route("/update/linux/x86_64/0.4.4/app?v=0.4.4&b=app&t=linux&a=x86_64", 204, "");
  auto outcome = check(config(), server().url("/update/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}"
                                              "?v={{current_version}}&b={{bundle_type}}&t={{target}}&a={{arch}}"));
  EXPECT_TRUE(std::holds_alternative<NoUpdate>(outcome)) << failure_of(outcome);
  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/update/linux/x86_64/0.4.4/app?v=0.4.4&b=app&t=linux&a=x86_64");
  EXPECT_EQ(requests[0].accept, "application/json");
  EXPECT_EQ(requests[0].user_agent, "velmora-updater/0.4.4");
}

// The "+" of build metadata is sent as "%2B" in both the path and the query. The route is
// registered in that encoded form.
TEST_F(CheckTest, VersionWithBuildMetadataIsSentWithItsPlusEncoded) {
  server().route("/u/0.4.4%2Bb.7?v=0.4.4%2Bb.7", 204, "");
  auto c = config();
  c.current_version = "0.4.4+b.7";
  auto outcome = check(c, server().url("/u/{{current_version}}?v={{current_version}}"));
  EXPECT_TRUE(std::holds_alternative<NoUpdate>(outcome)) << failure_of(outcome);
  ASSERT_EQ(server().requests().size(), 1u);
  EXPECT_EQ(server().requests()[0].path, "/u/0.4.4%2Bb.7?v=0.4.4%2Bb.7");
}

TEST_F(CheckTest, EndpointsThatAreRefusedBeforeAnyRequest) {
  EXPECT_EQ(failure_of(check(config(), "http://127.0.0.1:1/latest.json")),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(failure_of(check(config(), "HTTPS-not:/x")),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(failure_of(check(config(), "")), "Updater does not have any endpoints set.");
  EXPECT_TRUE(server().requests().empty());
}

// These routes answer with a status only, not as redirects. Every status outside 2xx gives the
// same failure, even though the body offers version 9.0.0.
TEST_F(CheckTest, StatusesOutsideTheSuccessRange) {
  for (int status : {404, 500, 301, 302}) {
    server().route("/status", status, "{\"version\":\"9.0.0\"}");
    EXPECT_EQ(failure_of(check(config(), server().url("/status"))),
              "Could not fetch a valid release JSON from the remote")
        << status;
  }
}

// "/moved" points to an absolute https address, and that one points on to a relative path.
// Following both hops makes three requests in all.
TEST_F(CheckTest, RedirectsAreFollowedOnlyWhileTheyStayOnHttps) {
  const std::string manifest = R"({"version":"0.5.0","url":"https://127.0.0.1/p.tar.gz","signature":"c2ln"})";
  server().route("/latest.json", 200, manifest);
  // Within https, absolute or relative, over several hops: followed.
  server().redirect("/moved", 301, server().url("/again"));
  server().redirect("/again", 307, "/latest.json");
  auto outcome = check(config(), server().url("/moved"));
  ASSERT_TRUE(std::holds_alternative<Update>(outcome)) << failure_of(outcome);
  EXPECT_EQ(server().requests().size(), 3u);

  // To plain http, at once or after an https hop: refused, and the http address is never asked.
  const std::string insecure = server().plain_url("/latest.json");
  server().redirect("/to-http", 302, insecure);
  // "/via" reaches "/to-http" after one https hop. In both cases the error names the "/to-http"
  // address, because its redirect is the one that leaves https.
  server().redirect("/via", 308, server().url("/to-http"));
  for (const char* start : {"/to-http", "/via"}) {
    server().clear_requests();
    EXPECT_EQ(failure_of(check(config(), server().url(start))),
              "error following redirect for url (" + server().url("/to-http") + "): the redirect to " + insecure +
                  " leaves https")
        << start;
    // Every request the server logged came over https, so the plain address was never asked.
    for (const auto& request : server().requests()) EXPECT_EQ(request.scheme, "https") << start;
  }
  // The plain port itself answers: the refusal is not a failed connection.
  auto plain = http_get(insecure, "application/json", 1 << 20);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(plain)) << std::get<HttpError>(plain).message;
  EXPECT_EQ(std::get<HttpResponse>(plain).body, manifest);
}

// A port on 127.0.0.1 whose connections the system accepts and nobody ever answers.
class SilentListener {
 public:
  // The zeroed port lets the kernel choose a free one, which `getsockname` then reads back. After
  // `listen` the kernel completes TCP connections without anyone calling `accept`, so a client
  // connects and then waits forever for a TLS reply.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(address.sin_port);
  }
  // Closing the socket frees the port once the test ends.
  ~SilentListener() { ::close(fd_); }
  // The address uses https, so the client expects a TLS handshake that never comes.
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// In each case one limit is set to 2 s and the other to 600 s. This shows that the short limit
// alone ends the wait: the elapsed time is at least min(connect, stall), which is 2 s.
TEST_F(CheckTest, AServerThatNeverAnswersEndsTheCheckWithAFailure) {
  using std::chrono::seconds;
  SilentListener silent;
  // The server accepts this request and then sends nothing.
  server().stall("/latest.json");
  struct Case {
    const char* what;
    std::string endpoint;
    seconds connect, stall;
  };
  const Case cases[] = {
      // Accepted, and then no TLS handshake: the connection limit ends it.
      {"a listener that never answers", silent.url("/latest.json"), seconds(2), seconds(600)},
      // Connected and asked, and then no byte at all: the limit on silence ends it.
      {"a server that never answers the request", server().url("/latest.json"), seconds(600), seconds(2)},
  };
  for (const auto& c : cases) {
    auto settings = config();
    settings.connect_timeout = c.connect;
    settings.stall_timeout = c.stall;
    const auto started = std::chrono::steady_clock::now();
    // An empty result means the check was still running after 120 s, as the assertion message
    // says.
    auto outcome = within_patience([settings, endpoint = c.endpoint] { return check(settings, endpoint); });
    ASSERT_TRUE(outcome) << c.what << ": the check still waited after 120 s";
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::min(c.connect, c.stall)) << c.what;
    EXPECT_TRUE(failure_of(*outcome).starts_with("error sending request for url (" + c.endpoint + "): "))
        << c.what << ": " << failure_of(*outcome);
  }
  // The defaults: a minute of silence, half a minute for the connection.
  EXPECT_EQ(config().connect_timeout, seconds(30));
  EXPECT_EQ(config().stall_timeout, seconds(60));
}

// A complete platform entry for the "linux-x86_64" key.
const std::string kEntry = R"({"url":"https://127.0.0.1/p.tar.gz","signature":"c2ln"})";

// None of these versions is newer than 0.4.4. A prerelease ranks below the release, a leading "v"
// is ignored, and build metadata is ignored.
TEST_F(CheckTest, ManifestsThatOfferNothing) {
  // Build metadata gives no precedence: 0.4.4+1 is the same release as 0.4.4.
  for (const char* version : {"0.4.4", "0.4.4-beta.1", "0.4.3", "v0.4.4", "0.3.99", "0.4.4+1", "0.4.4+zz.9"}) {
    auto outcome = offer(std::string(R"({"version":")") + version + R"(","url":"https://h/p","signature":"s"})");
    EXPECT_TRUE(std::holds_alternative<NoUpdate>(outcome)) << version << ": " << failure_of(outcome);
  }
  // Nor when the running version carries it.
  auto c = config();
  // The running version's metadata is ignored too, so "0.4.4" counts as the same release.
  c.current_version = "0.4.4+b.7";
  server().route("/latest.json", 200, R"({"version":"0.4.4","url":"https://h/p","signature":"s"})");
  auto outcome = check(c, server().url("/latest.json"));
  EXPECT_TRUE(std::holds_alternative<NoUpdate>(outcome)) << failure_of(outcome);
  // 204 with an empty body is no update and no error.
  server().route("/none", 204, "");
  EXPECT_TRUE(std::holds_alternative<NoUpdate>(check(config(), server().url("/none"))));
}

// Leading "v" characters are dropped, even two of them. Prerelease and build parts are kept as
// written, and 0.4.5+1 counts as newer than 0.4.4.
TEST_F(CheckTest, OfferedVersions) {
  struct Case {
    const char* version;
    const char* offered;
  };
  const Case cases[] = {
      {"v0.5.0", "0.5.0"},
      {"vv0.5.0", "0.5.0"},
      {"0.4.5-rc.1", "0.4.5-rc.1"},
      {"1.0.0+linux.2", "1.0.0+linux.2"},
      {"0.4.5+1", "0.4.5+1"},
  };
  for (const auto& c : cases) {
    auto outcome =
        offer(std::string(R"({"version":")") + c.version + R"(","platforms":{"linux-x86_64":)" + kEntry + "}}");
    auto* update = std::get_if<Update>(&outcome);
    ASSERT_NE(update, nullptr) << c.version << ": " << failure_of(outcome);
    EXPECT_EQ(update->version, c.offered);
    EXPECT_EQ(update->current_version, "0.4.4");
  }
}

TEST_F(CheckTest, ManifestFailures) {
  struct Case {
    std::string manifest;
    std::string message;  // the whole message, or its start when it ends in "…"
  };
  const Case cases[] = {
      {R"({"url":"https://h/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"0.5.0","pub_date":"2026-13-01T00:00:00Z","url":"https://h/p","signature":"s"})",
       "invalid value for `pub_date`: the 'month' component is out of range"},
      {R"({"version":"0.5.0","pub_date":"yesterday","url":"https://h/p","signature":"s"})",
       "invalid value for `pub_date`: …"},
      {R"({"version":"0.5.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.5.0","url":"https://h/p"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"five","url":"https://h/p","signature":"s"})", "invalid value for `version`: …"},
      {R"({"version":"Version0.5.0","url":"https://h/p","signature":"s"})", "invalid value for `version`: …"},
      {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})", "missing field `signature`…"},
      {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"not a url","signature":"s"}}})",
       "invalid value for `url`…"},
      {R"({"version":"0.5.0","platforms":[]})", "invalid type: …"},
      {R"(["0.5.0"])", "invalid type: …"},
      {"<html>", "parse error…"},
      {"", "parse error…"},
      {std::string(100, '[') + std::string(100, ']'), "the update manifest is nested too deeply"},
  };
  for (const auto& c : cases) {
    std::string message = failure_of(offer(c.manifest));
    if (c.message.ends_with("…")) {
      // "…" takes three bytes in UTF-8. Dropping three bytes leaves the required start, and the
      // real message must be longer than that start.
      std::string start = c.message.substr(0, c.message.size() - 3);
      EXPECT_TRUE(message.starts_with(start) && message.size() > start.size()) << c.manifest << " → " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.manifest;
    }
  }
}

// The notes alone are 1 MiB, so the whole body goes over the 1048576-byte limit.
TEST_F(CheckTest, ABodyLargerThanAManifestCanBeIsNotRead) {
  std::string huge =
      R"({"version":"0.5.0","url":"https://h/p","signature":"s","notes":")" + std::string(1 << 20, 'x') + R"("})";
  EXPECT_NE(failure_of(offer(huge)).find("larger than 1048576 bytes"), std::string::npos);
}

// "linux-x86_64-app" wins over "linux-x86_64" whatever order they appear in, and other platforms
// are ignored. When "platforms" is present but has neither key, even when it is empty, the
// top-level url is not used and the fallback failure is given.
TEST_F(CheckTest, PlatformKeysInTheirOrder) {
  auto entry = [](const char* name) {
    return std::string(R"({"url":"https://127.0.0.1/)") + name + R"(","signature":")" + name + R"("})";
  };
  struct Case {
    std::string platforms;
    std::string url;  // empty: the fallback failure
  };
  const Case cases[] = {
      {R"("linux-x86_64":)" + entry("plain") + R"(,"linux-x86_64-app":)" + entry("app"), "https://127.0.0.1/app"},
      {R"("linux-x86_64":)" + entry("plain") + R"(,"darwin-x86_64-app":)" + entry("mac"), "https://127.0.0.1/plain"},
      {R"("linux-aarch64":)" + entry("arm"), ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto outcome = offer(R"({"version":"0.5.0","url":"https://127.0.0.1/top","signature":"top","platforms":{)" +
                         c.platforms + "}}");
    if (c.url.empty()) {
      EXPECT_EQ(failure_of(outcome),
                "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
                "`platforms` object");
      continue;
    }
    auto* update = std::get_if<Update>(&outcome);
    ASSERT_NE(update, nullptr) << failure_of(outcome);
    EXPECT_EQ(update->download_url, c.url);
  }
}

// Without "platforms", the top-level url and signature form the package. A pub_date with
// fractional seconds and a time zone offset is accepted.
TEST_F(CheckTest, TopLevelPackageWithoutPlatforms) {
  auto outcome = offer(R"({"version":"0.5.0","notes":"Neu","pub_date":"2026-12-01T08:30:00.25+01:00",)"
                       R"("url":"https://127.0.0.1/all.tar.gz","signature":"c2ln"})");
  auto* update = std::get_if<Update>(&outcome);
  ASSERT_NE(update, nullptr) << failure_of(outcome);
  EXPECT_EQ(update->download_url, "https://127.0.0.1/all.tar.gz");
  EXPECT_EQ(update->signature, "c2ln");
}

TEST_F(CheckTest, CertificatesThatAreNotTrusted) {
  server().route("/latest.json", 204, "");
  // A CA of its own that did not sign the server's certificate.
  setenv("SSL_CERT_FILE", server().other_ca_file().c_str(), 1);
  EXPECT_NE(failure_of(check(config(), server().url("/latest.json"))).find("certificate"), std::string::npos);
  // The system's trust store alone does not know the test CA.
  unsetenv("SSL_CERT_FILE");
  EXPECT_NE(failure_of(check(config(), server().url("/latest.json"))).find("certificate"), std::string::npos);
  // A trusted certificate for another host name: it is made out to 127.0.0.1 only.
  setenv("SSL_CERT_FILE", server().ca_file().c_str(), 1);
  std::string other_name = "https://localhost:" + std::to_string(server().port()) + "/latest.json";
  EXPECT_NE(failure_of(check(config(), other_name)).find("certificate"), std::string::npos);
  EXPECT_TRUE(server().requests().empty());
  EXPECT_TRUE(std::holds_alternative<NoUpdate>(check(config(), server().url("/latest.json"))));
}

}  // namespace
}  // namespace velmora::platform::updater
