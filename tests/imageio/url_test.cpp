#include <gtest/gtest.h>

#include <algorithm>

#include "iestreams.h"
#include "ieurl.h"
#include "loopback_http.h"

namespace {

struct ParseCase {
  const char* url;
  bool ok;
  TIEURLScheme scheme;
  const char* host;
  int port;
  const char* path;
  const char* user;
  const char* password;
};

class URLParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(URLParse, SplitsAddressesAsTheRulesSay) {
  const auto& c = GetParam();
  TIEURLParts p;
  ASSERT_EQ(IEParseURL(c.url, p), c.ok) << c.url;
  if (!c.ok) return;
  EXPECT_EQ(p.Scheme, c.scheme);
  EXPECT_EQ(p.Host, c.host);
  EXPECT_EQ(p.Port, c.port);
  EXPECT_EQ(p.Path, c.path);
  EXPECT_EQ(p.User, c.user);
  EXPECT_EQ(p.Password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Table, URLParse,
    ::testing::Values(
        ParseCase{"http://example.org/a.jpg", true, iusHTTP, "example.org", 80, "/a.jpg", "", ""},
        ParseCase{"HTTPS://Example.org/x/y.png", true, iusHTTPS, "Example.org", 443, "/x/y.png", "", ""},
        ParseCase{"ftp://files.example.org/pub/a.tif", true, iusFTP, "files.example.org", 21, "/pub/a.tif", "", ""},
        ParseCase{"http://host:8080/", true, iusHTTP, "host", 8080, "/", "", ""},
        ParseCase{"https://host:abc/p", true, iusHTTPS, "host", 80, "/p", "", ""},  // not a number: 80
        ParseCase{"ftp://me:secret@host:2121/f.jpg", true, iusFTP, "host", 2121, "/f.jpg", "me", "secret"},
        ParseCase{"http://example.org", false, iusHTTP, "", 0, "", "", ""},           // no "/" after host
        ParseCase{"http://me@host/a", false, iusHTTP, "", 0, "", "", ""},             // "@" without ":"
        ParseCase{"gopher://host/a", false, iusHTTP, "", 0, "", "", ""},              // unknown scheme
        ParseCase{"file:///etc/passwd", false, iusHTTP, "", 0, "", "", ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TIEURLParts Local(const LoopbackHttpServer& s, const std::string& path) {
  TIEURLParts p;
  EXPECT_TRUE(IEParseURL(s.BaseAddress() + path, p));
  return p;
}

TEST(URLDownload, ProgressRisesWithContentLength) {
  LoopbackHttpServer::Response r;
  r.body.assign(100000, 'x');
  r.pieceSize = 7000;
  LoopbackHttpServer server(r);
  std::vector<int> percents;
  TIEDownloadOptions o;
  o.OnProgress = [&](int p) { percents.push_back(p); };
  TMemoryStream out;
  ASSERT_TRUE(IEDownloadURL(Local(server, "/img.bin"), o, out));
  EXPECT_EQ(out.Size(), 100000);
  ASSERT_GE(percents.size(), 2u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  auto lines = server.RequestLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "GET /img.bin HTTP/1.1");
  auto headers = server.RequestHeaders();
  EXPECT_NE(std::find(headers.begin(), headers.end(), "User-Agent: Mozilla/4.*"), headers.end());
}

TEST(URLDownload, NoProgressWithoutContentLength) {
  LoopbackHttpServer::Response r;
  r.body.assign(30000, 'y');
  r.sendContentLength = false;
  LoopbackHttpServer server(r);
  int calls = 0;
  TIEDownloadOptions o;
  o.OnProgress = [&](int) { ++calls; };
  TMemoryStream out;
  ASSERT_TRUE(IEDownloadURL(Local(server, "/"), o, out));
  EXPECT_EQ(out.Size(), 30000);
  EXPECT_EQ(calls, 0);
}

TEST(URLDownload, ErrorPageBodyIsDelivered) {
  LoopbackHttpServer::Response r;
  r.status = 404;
  r.contentType = "text/html";
  r.body = "<html>not found</html>";
  LoopbackHttpServer server(r);
  TMemoryStream out;
  ASSERT_TRUE(IEDownloadURL(Local(server, "/missing.jpg"), TIEDownloadOptions(), out));
  EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), r.body);
}

TEST(URLDownload, AbortFlagStopsTheTransfer) {
  LoopbackHttpServer::Response r;
  r.body.assign(200000, 'z');
  r.pieceSize = 1000;
  LoopbackHttpServer server(r);
  bool aborting = false;
  TIEDownloadOptions o;
  o.Aborting = &aborting;
  o.OnProgress = [&](int p) {
    if (p >= 10) aborting = true;
  };
  TMemoryStream out;
  EXPECT_TRUE(IEDownloadURL(Local(server, "/"), o, out)) << "a request that was opened counts as made";
  EXPECT_LT(out.Size(), 200000);
}

TEST(URLDownload, NoServerIsAFailure) {
  int port;
  {
    LoopbackHttpServer probe(LoopbackHttpServer::Response{});
    port = probe.Port();
  }  // closed: nothing listens there now
  TIEURLParts p;
  ASSERT_TRUE(IEParseURL("http://127.0.0.1:" + std::to_string(port) + "/", p));
  TIEDownloadOptions o;
  o.ConnectTimeoutSeconds = 5;
  TMemoryStream out;
  EXPECT_FALSE(IEDownloadURL(p, o, out));
}

}  // namespace
