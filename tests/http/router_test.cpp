// The routing engine and the request-target parser, without sockets.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "http/router.h"
#include "http/target.h"

namespace agent::http {
namespace {

// A request with only method and path set.
Request Make(const std::string& method, const std::string& path) {
  Request r;
  r.method = method;
  r.path = path;
  return r;
}

// /debug/pprof/ is routed with its trailing slash and /boom throws, so the tests see both redirect
// directions and the recovery path.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : router(report, common::RealClock()) {
    router.Handle("GET", "/api/stats", [](const Request&) { return Text("stats"); });
    router.Handle("POST", "/api/update", [](const Request&) { return Text("updated"); });
    router.Handle("GET", "/debug/pprof/", [](const Request&) { return Text("index"); });
    router.Handle("GET", "/boom", [](const Request&) -> Response {
      throw std::runtime_error("handler broke");
    });
  }
  std::ostringstream report;
  Router router;
};

// A path that differs only by a trailing slash redirects, with 301 for GET and 307 for other
// methods. A method the path is not routed under gives 404, and HEAD is not served by the GET
// route.
TEST_F(RouterTest, RoutesRedirectsAndNotFound) {
  struct Case {
    std::string method, path;
    int status;
    std::string body, location;
  } cases[] = {
      {"GET", "/api/stats", 200, "stats", ""},
      {"POST", "/api/update", 200, "updated", ""},
      {"GET", "/api/stats/", 301, "", "/api/stats"},       // trailing slash removed
      {"GET", "/debug/pprof", 301, "", "/debug/pprof/"},   // trailing slash added
      {"POST", "/api/update/", 307, "", "/api/update"},    // other methods keep theirs
      {"POST", "/api/stats", 404, "404 page not found", ""},   // routed under GET only
      {"POST", "/api/stats/", 404, "404 page not found", ""},
      {"GET", "/api/nothing", 404, "404 page not found", ""},
      {"GET", "/", 404, "404 page not found", ""},
      {"HEAD", "/api/stats", 404, "404 page not found", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Response r = router.Serve(Make(c.method, c.path));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.location, c.location);
    // Not-found answers are plain text.
    if (c.status == 404) {
      EXPECT_EQ(r.contentType, kTextType);
    }
  }
}

// The thrown message is reported with method and path, and the answer is an empty 500.
TEST_F(RouterTest, ThrowingHandlerAnswers500AndIsReported) {
  const Response r = router.Serve(Make("GET", "/boom"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_NE(report.str().find("GET /boom: handler broke"), std::string::npos) << report.str();
  // The router goes on serving.
  EXPECT_EQ(router.Serve(Make("GET", "/api/stats")).body, "stats");
}

TEST(TargetTest, SplitsAndDecodes) {
  // One target covers repeated keys, percent and plus decoding, a key without a value and a
  // malformed escape.
  const Target t = ParseTarget("/api/cache?type=disk&addr=a%3Ab+c&type=proc&flag&bad=%zz#frag");
  EXPECT_EQ(t.path, "/api/cache");
  EXPECT_EQ(t.query.at("type"), "disk");  // the first of repeated keys
  EXPECT_EQ(t.query.at("addr"), "a:b c");
  EXPECT_EQ(t.query.at("flag"), "");
  EXPECT_EQ(t.query.count("bad"), 0u);  // malformed escape: pair skipped

  EXPECT_EQ(ParseTarget("/a%20b").path, "/a b");
  EXPECT_EQ(ParseTarget("/a+b").path, "/a+b");   // "+" is a space only in the query
  EXPECT_EQ(ParseTarget("/a%2").path, "/a%2");   // malformed: kept as it came
  // A bare question mark gives an empty query map, while addr= gives a present key with an empty
  // value.
  EXPECT_TRUE(ParseTarget("/debug/zk?").query.empty());
  EXPECT_EQ(ParseTarget("/debug/zk?addr=").query.at("addr"), "");
}

}  // namespace
}  // namespace agent::http
