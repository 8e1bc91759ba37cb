// The CAM HTTP interface over real sockets, tested the way an attacker on the same machine would use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "server_support.h"
#include "zelvaro/cam/server/http.h"
#include "zelvaro/text/utf8.h"

namespace zv::cam::testing {
namespace {

using server::MAX_BODY;

// The values are compared whole, so a change to any of these policies in the server has to be
// repeated here. The last value is two adjacent literals joined into one string; the blank that
// ends the first literal is part of the expected header.
const char* const kSecurityHeaders[][2] = {
    {"cache-control", "no-store"},
    {"x-content-type-options", "nosniff"},
    {"x-frame-options", "DENY"},
    {"referrer-policy", "no-referrer"},
    {"cross-origin-opener-policy", "same-origin"},
    {"content-security-policy",
     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
     "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'"},
};

// A failed ASSERT leaves only this helper, not the calling test, so a loop over cases goes on to
// its next case; the trace names the case that failed. The content-length check needs a reply
// whose body was really sent, which is why HEAD replies are checked without this helper.
void expect_reply_headers(const HttpReply& r, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_NE(r.status, 0) << "no reply";
  for (const auto& [name, value] : kSecurityHeaders) EXPECT_EQ(r.header(name), value) << name;
  // rfind with start 0 can only match at the beginning, so this is a test for how the value
  // starts: anything may follow the version.
  EXPECT_EQ(r.header("server").rfind("ZelvaroCAM/0.1", 0), 0u);
  EXPECT_FALSE(r.header("date").empty());
  EXPECT_EQ(r.header("connection"), "close");  // one request per connection, whatever the reply
  EXPECT_FALSE(r.header("content-type").empty());
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
  // Without this header a browser does not let a page of another origin read the reply, and the
  // reply to /api/state carries the token that posts depend on.
  EXPECT_TRUE(r.header("access-control-allow-origin").empty());
}

// The text with its first character written as a percent escape.
std::string percent_first(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  // The unsigned type keeps the shift and the index in 0 to 15 for bytes above 127 too. An 'A' is
  // 0x41 and gives %41. An empty text makes at() throw.
  const auto c = static_cast<unsigned char>(text.at(0));
  return std::string("%") + hex[c >> 4] + hex[c & 15] + text.substr(1);
}

// Gives the error text, or the raw body in angle brackets when it cannot be read as the expected
// JSON, so that the caller's comparison fails and shows what came instead of ending the test with
// an exception. It also records a failure of its own when "ok" is not false.
std::string error_of(const HttpReply& r) {
  try {
    auto v = r.json();
    EXPECT_EQ(v["ok"], false);
    return v["error"].get<std::string>();
  } catch (...) {
    return "<not json: " + r.body + ">";
  }
}

// Each test gets a new fixture and so its own running server, which is why the tests can compare
// revisions without regard to one another. Requests are put together as raw text here, because
// many cases need headers that a well-behaved client would not send.
class CamHttp : public ::testing::Test {
 protected:
  RunningServer srv;

  // Every line in headers has to end with its own CRLF; the blank line that ends the head is added
  // here. No Content-Length is added, so that a test can leave it out, repeat it or give a wrong
  // one.
  std::string post_raw(const std::string& target, const std::string& headers, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\n" + headers + "\r\n" + body;
  }
  // Gives the three headers the server demands of its own page. An empty argument means the
  // running server's value, so an empty or absent header cannot be asked for here; such cases
  // write their headers out by hand.
  std::string page_headers(std::string token = "", std::string origin = "", std::string host = "") {
    if (token.empty()) token = srv.token();
    if (origin.empty()) origin = srv.origin();
    if (host.empty()) host = srv.host();
    return "Host: " + host + "\r\nOrigin: " + origin + "\r\nX-Zelvaro-CSRF: " + token + "\r\n";
  }
};

// Only the part from ? or # on is cut off before the target is looked up. Nothing is decoded,
// collapsed or case-folded: /%61pp.js would decode to /app.js and /static/../app.js would collapse
// to it, yet both get 404. A whole URL as the target is not found either.
TEST_F(CamHttp, GetRoutesOnTheRawTargetAndServesOnlyTheSevenFiles) {
  struct Case {
    std::string target;
    int status;
    std::string type;
  };
  const Case cases[] = {
      {"/api/state?x=1", 200, "application/json; charset=utf-8"},
      {"/api/health", 200, "application/json; charset=utf-8"},
      {"/", 200, "text/html; charset=utf-8"},
      {"/?a=b", 200, "text/html; charset=utf-8"},
      {"/app.js?v=2", 200, "text/javascript; charset=utf-8"},
      {"/index.html#top", 200, "text/html; charset=utf-8"},
      {"/strategies.css", 200, "text/css; charset=utf-8"},
      {"/static/app.js", 404, ""},
      {"//app.js", 404, ""},
      {"/..%2fapp.js", 404, ""},
      {"/static/../app.js", 404, ""},
      {"/%61pp.js", 404, ""},
      {"/../CMakeLists.txt", 404, ""},
      {"/api/review-package", 404, ""},
      {"/App.js", 404, ""},
      {"http://127.0.0.1/app.js", 404, ""},
  };
  for (const auto& c : cases) {
    HttpReply r = srv.get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // The expected type is compared for served targets only. A refused one answers with the JSON
    // error whatever kind of file its name suggests, so its type is left blank in the table.
    if (c.status == 200) {
      EXPECT_EQ(r.header("content-type"), c.type) << c.target;
    } else {
      EXPECT_EQ(error_of(r), "Nie znaleziono.") << c.target;
    }
    expect_reply_headers(r, c.target);
  }
  // The file comes out byte for byte as it stands in the source folder, with no rewriting on the
  // way.
  EXPECT_EQ(srv.get("/app.js").body, zv::testing::read_text(source_static_dir() / "app.js"));
}

TEST_F(CamHttp, StateCarriesAUrlSafeTokenOf43Characters) {
  const Value state = srv.get("/api/state").json();
  EXPECT_EQ(state["ok"], true);
  const std::string token = state["csrf"];
  // The loop below passes trivially for an empty token, so the length is settled first. The
  // allowed characters can stand in a header or a JSON string without any escaping.
  ASSERT_EQ(token.size(), 43u);
  for (char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
  EXPECT_EQ(state["project"]["plates"], Value::array());
  EXPECT_EQ(state["capabilities"]["machine_export"], false);
}

TEST_F(CamHttp, GetWithAForeignHostIsRefused) {
  // DNS rebinding: the browser sends the attacker's name (or another way of writing the loopback address).
  const std::string port = std::to_string(srv.port());
  const std::string hosts[] = {"Host: localhost:" + port + "\r\n",
                               "Host: evil.example:" + port + "\r\n",
                               "Host: 127.0.0.1\r\n",
                               "Host: 127.0.0.1:" + port + "0\r\n",
                               "Host: 127.0.0.1:" + port + ".evil.example\r\n",
                               "Host: 127.0.0.1:" + port.substr(0, port.size() - 1) + "\r\n",
                               "Host: 127.0.0.1%3A" + port + "\r\n",
                               "Host: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n",
                               ""};
  for (const auto& h : hosts) {
    HttpReply r = raw_exchange(srv.port(), "GET /api/state HTTP/1.1\r\n" + h + "\r\n");
    EXPECT_EQ(r.status, 400) << h;
    EXPECT_EQ(error_of(r), "Nieprawidłowy adres aplikacji.") << h;
    // Reading the state is guarded like writing because its reply holds the token; a refusal that
    // still carried that field would make the Host check pointless.
    EXPECT_EQ(r.body.find("csrf"), std::string::npos);
    expect_reply_headers(r, h);
  }
}

// Each header set departs from the page's own in just one of Host, Origin and token, so each check
// has to refuse by itself. A wrong Host gives 403 here, while the same fault on a GET gives 400.
// The unknown route gets 403 too and not 404, which shows that the checks come before routing.
TEST_F(CamHttp, PostsFromOutsideTheCamPageAreRefusedBeforeAnythingElse) {
  const std::string token = srv.token();
  std::string near_token = token;
  // The choice between A and B makes sure that the last character really changes, whatever it was.
  // The length stays right, so only a comparison that reaches the final character can tell the two
  // tokens apart.
  near_token.back() = near_token.back() == 'A' ? 'B' : 'A';
  const std::string port = std::to_string(srv.port());
  const std::string host = "Host: " + srv.host() + "\r\n";
  const std::string headers[] = {
      host + "X-Zelvaro-CSRF: " + token + "\r\n",                                           // no Origin
      host + "Origin: http://localhost:" + port + "\r\nX-Zelvaro-CSRF: " + token + "\r\n",  // other origin
      host + "Origin: https://evil.example\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      host + "Origin: " + srv.origin() + "\r\n",                                        // no token
      host + "Origin: " + srv.origin() + "\r\nX-Zelvaro-CSRF: " + near_token + "\r\n",  // last character
      host + "Origin: " + srv.origin() + "\r\nX-Zelvaro-CSRF: " + token + "x\r\n",
      host + "Origin: " + srv.origin() + "\r\nX-Zelvaro-CSRF: \r\n",
      "Host: evil.example:" + port + "\r\nOrigin: " + srv.origin() + "\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      host + "Origin: null\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      // Values that begin with the expected one, or that it begins with, and percent-encoded forms: each is
      // compared byte for byte as sent.
      host + "Origin: " + srv.origin() + "0\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      host + "Origin: " + srv.origin() + ".evil.example\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      host + "Origin: " + srv.origin() + "/\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      host + "Origin: " + srv.origin().substr(0, srv.origin().size() - 1) + "\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      host + "Origin: http://127.0.0.1%3A" + port + "\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      "Host: " + srv.host() + "0\r\nOrigin: " + srv.origin() + "\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      "Host: " + srv.host() + ".evil.example\r\nOrigin: " + srv.origin() + "\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      "Host: " + srv.host().substr(0, srv.host().size() - 1) + "\r\nOrigin: " + srv.origin() +
          "\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      "Host: 127.0.0.1%3A" + port + "\r\nOrigin: " + srv.origin() + "\r\nX-Zelvaro-CSRF: " + token + "\r\n",
      host + "Origin: " + srv.origin() + "\r\nX-Zelvaro-CSRF: " + token.substr(0, token.size() - 1) + "\r\n",
      host + "Origin: " + srv.origin() + "\r\nX-Zelvaro-CSRF: " + percent_first(token) + "\r\n",
  };
  const long long revision = srv.revision();
  // The body is valid and names the current revision. Had a check let one of the requests through
  // to the first route, the project would have been renamed and the revision would have moved. The
  // same body then succeeds with the page's headers, so the headers alone caused the refusals.
  const std::string body = R"({"name":"Przejęty","base_revision":)" + std::to_string(revision) + "}";
  for (const auto& target : {"/api/new-project", "/api/review-package", "/api/no-such-route"}) {
    for (const auto& h : headers) {
      HttpReply r = raw_exchange(srv.port(),
                                 post_raw(target, h + "Content-Length: " + std::to_string(body.size()) + "\r\n", body));
      EXPECT_EQ(r.status, 403) << target << "\n" << h;
      EXPECT_EQ(error_of(r), "Odrzucono żądanie spoza aplikacji CAM.");
      expect_reply_headers(r, h);
    }
  }
  EXPECT_EQ(srv.revision(), revision);
  // The same request from the page itself is carried out.
  HttpReply ok = raw_exchange(
      srv.port(),
      post_raw("/api/new-project", page_headers() + "Content-Length: " + std::to_string(body.size()) + "\r\n", body));
  EXPECT_EQ(ok.status, 200) << ok.body;
  // One accepted edit raises the revision by exactly one.
  EXPECT_EQ(srv.revision(), revision + 1);
}

// The length comes first, then the JSON, then the demand for an object, then the route and last
// the revision. So /api/state without a length gets 400 but with {} gets 404, and an unknown route
// with no revision in its body gets 404 rather than 409. Moving a check changes which error a
// client sees.
TEST_F(CamHttp, BodyChecksAnswerInTheirOrder) {
  struct Case {
    std::string name;
    std::string target;
    std::string length_headers;
    std::string body;
    int status;
    std::string error;
  };
  const std::string big = std::to_string(MAX_BODY + 1);
  // Two messages tell the length faults apart. A length that is no plain number, is repeated or
  // comes with chunked encoding gets "rozmiar żądania"; a number outside 1 to MAX_BODY, or no
  // length at all, gets "rozmiar danych". The huge length does not fit in 64 bits but still counts
  // as a number that is too large. Oversized cases send no body, so the answer has to come from
  // the head alone.
  const Case cases[] = {
      {"object to a GET route", "/api/state", "Content-Length: 2\r\n", "{}", 404, "Nie znaleziono."},
      {"no body", "/api/state", "", "", 400, "Nieprawidłowy rozmiar danych."},
      {"zero length", "/api/project", "Content-Length: 0\r\n", "", 400, "Nieprawidłowy rozmiar danych."},
      {"negative length", "/api/project", "Content-Length: -5\r\n", "", 400, "Nieprawidłowy rozmiar danych."},
      {"letters", "/api/project", "Content-Length: abc\r\n", "", 400, "Nieprawidłowy rozmiar żądania."},
      {"empty length", "/api/project", "Content-Length:\r\n", "", 400, "Nieprawidłowy rozmiar żądania."},
      {"blank length", "/api/project", "Content-Length:   \r\n", "", 400, "Nieprawidłowy rozmiar żądania."},
      {"percent-encoded length", "/api/project", "Content-Length: %32\r\n", "{}", 400,
       "Nieprawidłowy rozmiar żądania."},
      {"exponent", "/api/project", "Content-Length: 1e3\r\n", "", 400, "Nieprawidłowy rozmiar żądania."},
      {"two lengths", "/api/project", "Content-Length: 2\r\nContent-Length: 3\r\n", "{}", 400,
       "Nieprawidłowy rozmiar żądania."},
      {"chunked", "/api/project", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", "{}", 400,
       "Nieprawidłowy rozmiar żądania."},
      {"one byte over the limit", "/api/project", "Content-Length: " + big + "\r\n", "", 400,
       "Nieprawidłowy rozmiar danych."},
      {"huge length", "/api/project", "Content-Length: 99999999999999999999999\r\n", "", 400,
       "Nieprawidłowy rozmiar danych."},
      {"array", "/api/project", "Content-Length: 2\r\n", "[]", 400, "Oczekiwano obiektu JSON."},
      {"not UTF-8", "/api/project", "Content-Length: 12\r\n", "{\"a\":\"\xff\xfe\"}  ", 500,
       "Wewnętrzny błąd CAM. Projekt nie został zmieniony."},
      {"stale revision", "/api/new-project", "Content-Length: 35\r\n", R"({"name":"Nowy","base_revision":999})", 409,
       "Projekt został zmieniony w innym oknie. Odśwież dane przed zapisem."},
      {"boolean revision", "/api/add-plate", "Content-Length: 22\r\n", R"({"base_revision":true})", 409,
       "Projekt został zmieniony w innym oknie. Odśwież dane przed zapisem."},
      {"unknown route", "/api/unknown", "Content-Length: 2\r\n", "{}", 404, "Nie znaleziono."},
      {"route with a query", "/api/unknown?x", "Content-Length: 2\r\n", "{}", 404, "Nie znaleziono."},
      {"not an origin-form target", "api/new-project", "Content-Length: 2\r\n", "{}", 404, "Nie znaleziono."},
  };
  const long long revision = srv.revision();
  for (const auto& c : cases) {
    HttpReply r = raw_exchange(srv.port(), post_raw(c.target, page_headers() + c.length_headers, c.body),
                               std::chrono::seconds(15));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(error_of(r), c.error) << c.name;
    expect_reply_headers(r, c.name);
  }
  // A body that is not JSON gets the parser's own message.
  HttpReply bad = raw_exchange(srv.port(), post_raw("/api/project", page_headers() + "Content-Length: 3\r\n", "{x}"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_FALSE(error_of(bad).empty());
  // None of the refused bodies changed the project, the one that ended in an internal error
  // included, and the server goes on serving after it.
  EXPECT_EQ(srv.revision(), revision);
  EXPECT_EQ(srv.get("/api/health").status, 200);
}

// Blanks around a body's value change neither the value nor, for a body that does not read, the parser's message,
// which names the place in the body as sent (a byte-order mark after blanks is no mark but a wrong character).
TEST_F(CamHttp, BlanksAroundABodyKeepItsValueAndItsError) {
  const std::string bodies[] = {" \r\n{\"a\": }\t ", "  \xEF\xBB\xBF{}  ", "  [1, 2]\n", "\t{} {}"};
  // The message up to the text it last read, which the reply keeps valid UTF-8.
  const auto head = [](const std::string& message) { return message.substr(0, message.find("; last read")); };
  // The expected answer comes from running the same parser here on the untrimmed body. A server
  // that cut the leading blanks before parsing would report a place too far to the left, and the
  // messages would differ. The route does not exist, so a body that passes as an object ends in
  // "Nie znaleziono." without touching the project.
  for (const std::string& body : bodies) {
    std::string expected;
    try {
      const Value value = zv::json::parse(body);
      expected = value.is_object() ? "Nie znaleziono." : "Oczekiwano obiektu JSON.";
    } catch (const zv::json::ParseError& e) {
      expected = e.what();
    }
    const HttpReply r = raw_exchange(
        srv.port(), post_raw("/api/nothing-here",
                             page_headers() + "Content-Length: " + std::to_string(body.size()) + "\r\n", body));
    // A message without the "; last read" part is compared whole, since find then gives npos and
    // substr takes everything.
    EXPECT_EQ(head(error_of(r)), head(expected)) << body;
  }
  const std::string padded = "\n  {\"x\": 1}  \n";
  const HttpReply r = raw_exchange(
      srv.port(), post_raw("/api/nothing-here",
                           page_headers() + "Content-Length: " + std::to_string(padded.size()) + "\r\n", padded));
  EXPECT_EQ(r.status, 404);
}

TEST_F(CamHttp, ABodyOfExactlyTheLimitIsRead) {
  // The blanks and the two braces add up to exactly MAX_BODY bytes. The 404 shows that the body
  // passed the size, JSON and object checks and got as far as the route; one byte more is refused
  // with 400 in the test of the body checks.
  std::string body(MAX_BODY - 2, ' ');
  body += "{}";
  HttpReply r = raw_exchange(
      srv.port(),
      post_raw("/api/nothing-here", page_headers() + "Content-Length: " + std::to_string(body.size()) + "\r\n", body));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(error_of(r), "Nie znaleziono.");
}

TEST_F(CamHttp, OtherMethodsAndBrokenRequestsGetAJsonErrorWithTheHeaders) {
  const std::string h = "Host: " + srv.host() + "\r\n";
  struct Case {
    std::string request;
    int status;
  };
  // The method is judged by its form first and by its name second. BREW and lowercase get are
  // well-formed tokens and give 501, even on paths that exist. A parenthesis or a control
  // character cannot be part of a token, so those requests give 400. The last target is longer
  // than a request line may be and gives 414.
  const Case cases[] = {
      {"HEAD / HTTP/1.1\r\n" + h + "\r\n", 501},
      {"PUT /api/project HTTP/1.1\r\n" + h + "Content-Length: 0\r\n\r\n", 501},
      {"DELETE /api/project HTTP/1.1\r\n" + h + "\r\n", 501},
      {"OPTIONS * HTTP/1.1\r\n" + h + "\r\n", 501},
      // Any method but GET and POST is not implemented, whatever its name or letter case.
      {"BREW /pot HTTP/1.1\r\n" + h + "\r\n", 501},
      {"PROPFIND / HTTP/1.1\r\n" + h + "\r\n", 501},
      {"FOO /api/state HTTP/1.1\r\n" + h + "\r\n", 501},
      {"get /api/health HTTP/1.1\r\n" + h + "\r\n", 501},
      {"post /api/project HTTP/1.1\r\n" + h + "Content-Length: 2\r\n\r\n{}", 501},
      // What is no method token at all cannot be parsed.
      {"G(T / HTTP/1.1\r\n" + h + "\r\n", 400},
      {"G\x01T / HTTP/1.1\r\n" + h + "\r\n", 400},
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBroken header line\r\n\r\n", 400},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + h + "\r\n", 414},
  };
  for (const auto& c : cases) {
    // The common helper compares content-length with the bytes received, and a HEAD reply may
    // announce the length of a body it does not send, so it is checked apart.
    if (c.request.rfind("HEAD", 0) == 0) {
      // A HEAD reply has no body; only its status and headers count.
      HttpReply r = raw_exchange(srv.port(), c.request);
      EXPECT_EQ(r.status, 501);
      EXPECT_EQ(r.header("x-frame-options"), "DENY");
      continue;
    }
    HttpReply r = raw_exchange(srv.port(), c.request);
    // The label is cut to 40 characters to keep the 9000-byte target out of the failure messages.
    EXPECT_EQ(r.status, c.status) << c.request.substr(0, 40);
    expect_reply_headers(r, c.request.substr(0, 40));
    if (c.status == 501) {
      EXPECT_EQ(error_of(r), "Nieobsługiwana metoda żądania.") << c.request.substr(0, 40);
    } else {
      EXPECT_FALSE(error_of(r).empty());
    }
  }
}

// The verdict on a head does not depend on how its bytes arrive: whole, with a line's CR and LF in two reads,
// or byte by byte. A line's bound counts the line without its CRLF.
TEST(CamHeadScanner, LinesAtTheBoundGetOneVerdictHoweverTheyArrive) {
  enum class Split { whole, cr_lf, bytes };
  // Returns the refusal status, 0 when the head was accepted and its size found exactly, or -1
  // when the scanner reached no verdict or found another size. long_line_end is the index of the
  // long line's CR in head.
  const auto scan = [](const std::string& head, std::size_t long_line_end, Split split) {
    server::HeadScanner scanner;
    std::string received;
    // The scanner is handed everything received so far on each call, not just the new bytes, so
    // one scanner has to cope with a text that grows between calls.
    const auto feed = [&](std::string_view part) {
      received += part;
      scanner.scan(received);
    };
    if (split == Split::whole) {
      feed(head);
    } else if (split == Split::cr_lf) {
      feed(std::string_view(head).substr(0, long_line_end + 1));  // up to the long line's CR
      feed(std::string_view(head).substr(long_line_end + 1));
    } else {
      // Feeding stops at the first verdict, since a refusal or a known head size settles the
      // matter. A head size of 0 means that the blank line has not been seen yet.
      for (std::size_t i = 0; i < head.size() && scanner.refusal() == 0 && scanner.head_size() == 0; ++i)
        feed(std::string_view(head).substr(i, 1));
    }
    return scanner.refusal() != 0 ? scanner.refusal() : (scanner.head_size() == head.size() ? 0 : -1);
  };
  const std::string host = "Host: 127.0.0.1:1\r\n";
  for (const std::size_t length : {8191u, 8192u, 8193u}) {
    // "GET /" and " HTTP/1.1" take 5 + 9 = 14 bytes, so 8192 needs 8178 letters between them.
    // "X-Long: " takes 8. The two asserts below catch a slip in this arithmetic, which would move
    // the tests off the bound.
    const std::string line = "GET /" + std::string(length - 14, 'a') + " HTTP/1.1";
    const std::string header = "X-Long: " + std::string(length - 8, 'b');
    ASSERT_EQ(line.size(), length);
    ASSERT_EQ(header.size(), length);
    const std::string long_line = line + "\r\n" + host + "\r\n";
    const std::string long_header = "GET / HTTP/1.1\r\n" + header + "\r\n" + host + "\r\n";
    for (const Split split : {Split::whole, Split::cr_lf, Split::bytes}) {
      SCOPED_TRACE(std::to_string(length) + " split " + std::to_string(static_cast<int>(split)));
      EXPECT_EQ(scan(long_line, line.size(), split), length > server::MAX_REQUEST_LINE ? 414 : 0);
      // The long header starts at offset 16, after the 14 characters of "GET / HTTP/1.1" and its
      // CRLF, so the sum is the index of its CR.
      EXPECT_EQ(scan(long_header, 16 + header.size(), split), length > server::MAX_HEADER_LINE ? 431 : 0);
    }
  }
  // A CR inside a line counts as one of its bytes.
  server::HeadScanner inner;
  // After 8192 bytes and a CR the line is not yet too long, because the CR may be the first half
  // of the line end, which is not counted. The x that follows proves the CR to be content: the
  // line now has 8194 bytes and is refused. Judging at the CR would refuse a line of exactly the
  // allowed length whose LF comes later.
  inner.scan("GET /" + std::string(8192 - 14, 'a') + " HTTP/1.1\r");
  EXPECT_EQ(inner.refusal(), 0);
  inner.scan("GET /" + std::string(8192 - 14, 'a') + " HTTP/1.1\rx");
  EXPECT_EQ(inner.refusal(), 414);
}

// The same over a socket: the request line and a header line of exactly 8 KiB are served whether their CR and
// LF come in one write or in two.
TEST_F(CamHttp, LinesOfExactly8KiBAreServedWhenTheirEndComesLater) {
  const std::string line = "GET /" + std::string(8192 - 14, 'a') + " HTTP/1.1";
  const std::string header = "X-Long: " + std::string(8192 - 8, 'b');
  const std::string h = "Host: " + srv.host() + "\r\n";
  struct Case {
    std::string before_lf;  // up to and with the long line's CR
    std::string rest;
    int status;
  };
  // The first two cases have a line of 8192 bytes and get past the bound: 404 means that the long
  // path was looked up and not found, 200 that the health route answered. The extra a or b makes
  // 8193 and brings the refusal meant for that kind of line, 414 for the request line and 431 for
  // a header.
  const Case cases[] = {
      {line + "\r", "\n" + h + "\r\n", 404},
      {"GET /api/health HTTP/1.1\r\n" + h + header + "\r", "\n\r\n", 200},
      {line + "a\r", "\n" + h + "\r\n", 414},
      {"GET /api/health HTTP/1.1\r\n" + h + header + "b\r", "\n\r\n", 431},
  };
  for (const auto& c : cases) {
    for (const bool split : {false, true}) {
      const HttpReply r = split ? raw_exchange(srv.port(), std::vector<std::string>{c.before_lf, c.rest},
                                               std::chrono::milliseconds(200))
                                : raw_exchange(srv.port(), c.before_lf + c.rest);
      EXPECT_EQ(r.status, c.status) << c.before_lf.substr(0, 30) << (split ? " split" : " whole");
      expect_reply_headers(r, c.before_lf.substr(0, 30));
    }
  }
}

TEST_F(CamHttp, SlowAndHalfSentRequestsHoldNeitherTheServerNorTheLock) {
  // Slow-loris: connections that trickle a request line and never finish their headers.
  std::vector<TestSocket> slow;
  // The sockets are kept in the vector so that they stay open through the requests below. Their
  // heads have no closing blank line, so the server can neither route nor refuse them on their
  // content.
  for (int i = 0; i < 24; ++i) {
    TestSocket socket = connect_local(srv.port());
    ASSERT_TRUE(socket.valid());
    send_text(socket, "GET /api/state HTTP/1.1\r\nHost: " + srv.host() + "\r\nX-Slow: ");
    slow.push_back(std::move(socket));
  }
  // A POST that announces a body and sends only half of it, from the page itself.
  TestSocket half = connect_local(srv.port());
  // This head passes the checks for Host, Origin and token, so the server is left waiting for the
  // rest of the 1000 bytes. If it held the project's lock while waiting, the edit below could not
  // finish.
  send_text(half, post_raw("/api/add-plate", page_headers() + "Content-Length: 1000\r\n", "{\"base_rev"));

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(srv.get("/api/health").status, 200);
  const long long revision = srv.revision();
  HttpReply edit = srv.post_json("/api/add-plate", Value{{"base_revision", revision},
                                                         {"width", 2800},
                                                         {"height", 2070},
                                                         {"name", "Płyta"},
                                                         {"thickness", 18},
                                                         {"material", "Biały"}});
  EXPECT_EQ(edit.status, 200) << edit.body;
  // The bound covers the health request, the reading of the revision and the edit together, so
  // none of them may wait for a held connection to end.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  slow.clear();
  half.close();
  // The revision rose by one for the complete edit only; closing the half-sent one did not turn it
  // into a second edit.
  EXPECT_EQ(srv.revision(), revision + 1);
}

// Eight threads send 1250 random requests each, 10000 in all, put together from good and bad
// parts. The test does not predict single replies: it asks that nearly all requests be answered
// and that the server still serve both routes at the end.
TEST_F(CamHttp, ThousandsOfMalformedRequestsLeaveTheServerServing) {
  const std::string methods[] = {"GET", "POST", "PUT", "HEAD", "G\x01T", "POST POST", ""};
  const std::string targets[] = {"/api/state", "/api/project",        "/",         "/..%2fapp.js",
                                 "//app.js",   "/static/../x",        "*",         "api",
                                 "/%00",       "/api/import-dxf?x#y", "/\xff\xfe", ""};
  const std::string headers[] = {"Host: " + srv.host(),
                                 "Host: localhost",
                                 "Origin: " + srv.origin(),
                                 "Origin: null",
                                 "X-Zelvaro-CSRF: " + srv.token(),
                                 "X-Zelvaro-CSRF: x",
                                 "Content-Length: abc",
                                 "Content-Length: -1",
                                 "Content-Length: 0",
                                 "Content-Length: 99999999999",
                                 "Transfer-Encoding: chunked",
                                 "Broken",
                                 ": empty name",
                                 "Expect: 100-continue",
                                 "Content-Type: application/json"};
  const std::string bodies[] = {
      "", "{}", "[1,2]", "{\"a\":", "\xff\xfe{}", "{\"base_revision\":true}", "{\"name\":\"\\u0000\"}", "null"};
  const int per_thread = 1250;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 8; ++t) {
    // The seed is copied when the thread is made, because t changes as the loop goes on. Fixed
    // seeds from 20 to 27 give each thread the same sequence of random numbers in every run, and
    // each thread has its own generator, so none is shared.
    threads.emplace_back([&, seed = 20 + t] {
      std::mt19937 rng(seed);
      auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
      for (int i = 0; i < per_thread; ++i) {
        const std::string body = pick(bodies);
        // About one request in eight has no HTTP version. The header lines come from the list with
        // repeats allowed, so the same header can appear twice with conflicting values.
        std::string req = pick(methods) + " " + pick(targets) + (rng() % 8 ? " HTTP/1.1" : "") + "\r\n";
        for (unsigned k = rng() % 5; k > 0; --k) req += pick(headers) + "\r\n";
        // Half of the requests get the true length of their body, possibly after a wrong
        // Content-Length picked above, which makes a request with two lengths.
        if (rng() % 2) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        req += "\r\n" + body;
        HttpReply r = raw_exchange(srv.port(), req, std::chrono::milliseconds(300));
        if (r.status != 0) {
          ++answered;
          // Successful replies and 501 are counted but their headers are not looked at; the header
          // check is for the other refusals.
          if (r.status >= 400 && r.status != 501) {
            EXPECT_EQ(r.header("x-frame-options"), "DENY") << r.status;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Up to 999 requests may go without an answer within their 300 ms, for instance those that
  // announce more body than they send.
  EXPECT_GT(answered.load(), 9000);
  EXPECT_EQ(srv.get("/api/health").status, 200);
  EXPECT_EQ(srv.get("/api/state").status, 200);
}

TEST_F(CamHttp, TheEightHeadersComeInTheirFixedOrder) {
  const std::vector<std::string> order = {"content-type",
                                          "content-length",
                                          "cache-control",
                                          "x-content-type-options",
                                          "x-frame-options",
                                          "referrer-policy",
                                          "cross-origin-opener-policy",
                                          "content-security-policy"};
  const std::string body = R"({"base_revision":0})";
  // The replies come about in different ways: a JSON route, a file, an unknown path, a foreign
  // Host, posts refused or carried through the checks, and a head that cannot be parsed. A path
  // that built its headers by itself would show up here as another order.
  const HttpReply replies[] = {
      srv.get("/api/health"),
      srv.get("/app.js"),
      srv.get("/missing"),
      raw_exchange(srv.port(), "GET /api/state HTTP/1.1\r\nHost: evil.example\r\n\r\n"),
      raw_exchange(srv.port(), post_raw("/api/project", "Host: " + srv.host() + "\r\n", "")),
      srv.post("/api/review-package", body),
      raw_exchange(srv.port(), "GET / HTTP/1.1\r\nBroken header line\r\n\r\n"),
  };
  for (const auto& r : replies) {
    std::vector<std::string> seen;
    // The status line goes through the loop as well, but it matches no name in the list. Other
    // headers, such as date, may stand between the eight, since they are passed over. A repeated
    // one of the eight would be recorded twice and fail the comparison.
    std::istringstream head(r.raw.substr(0, r.raw.find("\r\n\r\n")));
    for (std::string line; std::getline(head, line);) {
      std::string name = line.substr(0, line.find(':'));
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (std::find(order.begin(), order.end(), name) != order.end()) seen.push_back(name);
    }
    EXPECT_EQ(seen, order) << r.raw.substr(0, 200);
  }
}

TEST_F(CamHttp, OversizedHeadsAreRefusedInTheJsonForm) {
  const std::string h = "Host: " + srv.host() + "\r\n";
  // The length counts the line without its CRLF, as the server's bound does; 8 bytes of it are the
  // name, the colon and the blank.
  const auto header_of = [](std::size_t length) { return "X-Long: " + std::string(length - 8, 'a') + "\r\n"; };
  std::string nine_large, endless;
  // Nine lines of 8000 bytes make 72000, above 64 KiB (65536), while each line stays below its own
  // bound of 8192, so only the total can cause the refusal.
  for (int i = 0; i < 9; ++i) nine_large += header_of(8000);
  // This head never gets its blank line. The refusal must come while header lines are still
  // arriving; a server that waited for the end of the head would store lines without limit.
  for (int i = 0; i < 200; ++i) endless += header_of(8000);
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"header line of 8 KiB", "GET /api/health HTTP/1.1\r\n" + h + header_of(8192) + "\r\n", 200},
      {"header line one byte over", "GET /api/health HTTP/1.1\r\n" + h + header_of(8193) + "\r\n", 431},
      {"headers over 64 KiB together", "GET /api/health HTTP/1.1\r\n" + h + nine_large + "\r\n", 431},
      {"header lines without end", "GET /api/health HTTP/1.1\r\n" + h + endless, 431},
      {"request line over 8 KiB", "GET /api/health?" + std::string(8200, 'q') + " HTTP/1.1\r\n" + h + "\r\n", 414},
  };
  for (const auto& c : cases) {
    HttpReply r = raw_exchange(srv.port(), c.request, std::chrono::seconds(15));
    EXPECT_EQ(r.status, c.status) << c.name;
    expect_reply_headers(r, c.name);
    if (c.status != 200) {
      EXPECT_EQ(error_of(r), "Żądanie jest zbyt duże.") << c.name;
    }
  }
  EXPECT_EQ(srv.get("/api/health").status, 200);
}

TEST_F(CamHttp, ParserMessagesThatCutACharacterStayValidUtf8) {
  // The parser quotes what it read last, which can end in the middle of a character.
  const std::string bodies[] = {"[1,ó]", R"({"a":1,ż})", R"({"ą":ę})", "{\"x\":1}ł", R"({"ść":[1,2,ź]})"};
  // In UTF-8 the letter ó is the two bytes C3 B3. The parser stops at C3, so its quoted text ends
  // with half a character, and copying that into the reply would make the JSON invalid UTF-8.
  for (const auto& body : bodies) {
    HttpReply r = raw_exchange(
        srv.port(),
        post_raw("/api/project", page_headers() + "Content-Length: " + std::to_string(body.size()) + "\r\n", body));
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(zv::text::is_valid_utf8(r.body)) << body << " -> " << r.body;
    EXPECT_FALSE(error_of(r).empty()) << body;
  }
  // The same is asked of error_reply directly, with a message that has a lone C3 before its
  // closing quote, so the repair does not depend on the parser having made the message.
  EXPECT_TRUE(zv::text::is_valid_utf8(server::error_reply(400, "last read: '1,\xc3'").body));
}

TEST_F(CamHttp, IdleAndTricklingConnectionsLeaveNewClientsServed) {
  // 300 connections that send nothing, and 64 that send their head one byte at a time.
  std::vector<TestSocket> idle;
  // These connections are opened before the thread starts, so a failed ASSERT can still leave the
  // test here. Once the thread runs, leaving without joining it would end the whole program, and
  // the checks from there on are EXPECTs.
  for (int i = 0; i < 300; ++i) {
    TestSocket socket = connect_local(srv.port());
    ASSERT_TRUE(socket.valid());
    idle.push_back(std::move(socket));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    std::vector<TestSocket> sockets;
    for (int i = 0; i < 64; ++i) sockets.push_back(connect_local(srv.port()));
    const std::string head = "GET /api/health HTTP/1.1\r\nHost: " + srv.host() + "\r\nX-Slow: aaaaaaaaaaaaaaaaaaaa";
    // At 100 ms a byte the head takes several seconds to go out, and it has no closing blank line
    // even then, so none of the 64 requests becomes complete. The done flag ends the loop early
    // once the new clients have been served.
    for (std::size_t k = 0; k < head.size() && !done; ++k) {
      for (const TestSocket& socket : sockets) send_now(socket, std::string_view(&head[k], 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The new clients are served while those connections are still open, not once the server has dropped them
  // (a loaded machine may take seconds to start the threads of 364 connections, so no time is asked for).
  const auto closed_count = [&] {
    // These sockets have asked for nothing, so one that becomes readable means that the server has
    // ended the connection or answered it unasked. The zero wait looks at the present state only.
    std::size_t closed = 0;
    for (const TestSocket& socket : idle)
      if (wait_readable(socket, std::chrono::milliseconds(0))) ++closed;
    return closed;
  };
  for (int i = 0; i < 5; ++i) {
    HttpReply r = raw_exchange(srv.port(), "GET /api/health HTTP/1.1\r\nHost: " + srv.host() + "\r\n\r\n",
                               std::chrono::seconds(60));
    EXPECT_EQ(r.status, 200) << i;
    // Only the first round demands that all idle connections still be open. Later rounds can run
    // long enough for the server to have dropped some of them, which is allowed.
    if (i == 0) {
      EXPECT_EQ(closed_count(), 0u);
    }
  }
  EXPECT_EQ(
      raw_exchange(srv.port(), "GET /api/state HTTP/1.1\r\nHost: " + srv.host() + "\r\n\r\n", std::chrono::seconds(60))
          .status,
      200);
  // The flag has to be set before the join, or the join would wait for the rest of the slow head.
  done = true;
  trickle.join();
}

TEST(CamHttpBound, ConnectionsBeyondTheBoundPushOutTheOldestIdleOnes) {
  server::ServeOptions options;
  options.max_connections = 8;
  RunningServer srv(std::move(options));
  std::vector<TestSocket> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(connect_local(srv.port()));
    // The pause spreads out the arrivals, so that the order in which the server sees the
    // connections matches their order in the vector and the front one is the oldest.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(srv.get("/api/health").status, 200);
  // The server closed the oldest ones; the newest are still open.
  EXPECT_TRUE(closed_by_server(idle.front(), std::chrono::seconds(2)));
  std::size_t open = 0;
  for (const TestSocket& socket : idle)
    if (!wait_readable(socket, std::chrono::milliseconds(0))) ++open;
  // At most 8 of the 20 can be left under the bound. At least 4 must be, which shows that room is
  // made by closing old connections and not by dropping every idle one. The range is loose because
  // the health request needed a place too.
  EXPECT_LE(open, 8u);
  EXPECT_GE(open, 4u);
}

// A front-end folder whose app.js is `size` bytes, so that its reply outlasts the socket buffers.
std::filesystem::path large_static_dir(const zv::testing::TempDir& temp, std::size_t size) {
  const std::filesystem::path dir = temp / "static";
  std::filesystem::create_directories(dir);
  // All front-end files are copied and only app.js is replaced, so the server finds the same set
  // of files as in the source folder.
  for (const auto& entry : std::filesystem::directory_iterator(source_static_dir()))
    std::filesystem::copy_file(entry.path(), dir / entry.path().filename());
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // on disk before the folder is handed to a server.
  std::ofstream(dir / "app.js", std::ios::binary | std::ios::trunc) << std::string(size, 'j');
  return dir;
}

TEST(CamHttpConnections, HeldConnectionsMakeRoomForThePage) {
  server::ServeOptions options;
  options.max_connections = 8;
  RunningServer srv(std::move(options));
  const std::string token = srv.token();
  // Complete heads the server keeps: POSTs from outside announcing a body they do not send (drained), state
  // reads whose reply is never read, and connections that send nothing; more of them than the bound.
  std::vector<TestSocket> held;
  // Four rounds of three connections make 12, above the bound of 8. The posts have neither Origin
  // nor token and send one byte of the 100000 they announce, so they are waiting to be refused and
  // must not keep their places while doing so.
  for (int round = 0; round < 4; ++round) {
    TestSocket socket = connect_local(srv.port());
    send_text(socket, "POST /api/project HTTP/1.1\r\nHost: " + srv.host() + "\r\nContent-Length: 100000\r\n\r\n{");
    held.push_back(std::move(socket));
    socket = connect_local(srv.port());
    send_text(socket, "GET /api/state HTTP/1.1\r\nHost: " + srv.host() + "\r\n\r\n");
    held.push_back(std::move(socket));
    held.push_back(connect_local(srv.port()));
  }
  // Every request of the page is served, each taking the place of the oldest held connection.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(srv.get("/api/health").status, 200) << i;
    EXPECT_EQ(srv.get("/api/state").status, 200) << i;
  }
  // An edit needs more than a place: it also has to get through to the project while connections
  // of all three kinds are being held.
  const HttpReply edit = srv.post_json("/api/add-plate", Value{{"base_revision", srv.revision()},
                                                               {"width", 2800},
                                                               {"height", 2070},
                                                               {"name", "Płyta"},
                                                               {"thickness", 18},
                                                               {"material", "Biały"}});
  EXPECT_EQ(edit.status, 200) << edit.body;
  EXPECT_TRUE(closed_by_server(held.front(), std::chrono::seconds(10)));
}

TEST(CamHttpConnections, AConnectionTheServerCannotTakeGetsTheBusyRefusal) {
  server::ServeOptions options;
  options.max_connections = 1;
  RunningServer srv(std::move(options));
  ASSERT_EQ(srv.post_json("/api/add-plate", Value{{"base_revision", srv.revision()},
                                                  {"width", 2800},
                                                  {"height", 2070},
                                                  {"name", "Płyta"},
                                                  {"thickness", 18},
                                                  {"material", "Biały"}})
                .status,
            200);
  const std::string plate_id = srv.get("/api/state").json()["project"]["plates"][0]["id"];
  srv.token();
  // The one connection the server keeps is being served: an analysis that waits.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  *srv.fake().analysis_hook = [&] {
    // Only the first analysis waits. A later one returns at once, which also keeps set_value from
    // being called twice on the same promise, since that would throw.
    if (++calls != 1) return;
    entered.set_value();
    released.wait();
  };
  // The request runs on its own thread because it does not return until release is set, and the
  // test has to act as further clients in the meantime.
  auto analysis = std::async(std::launch::async, [&] {
    return srv.post_json("/api/analyse", Value{{"plate_id", plate_id}}).status;
  });
  // The hook has been entered by now, so the analysis is certain to occupy the only place. Without
  // this wait the health request could arrive first and be served.
  entered.get_future().wait();
  const HttpReply busy = raw_exchange(srv.port(), "GET /api/health HTTP/1.1\r\nHost: " + srv.host() + "\r\n\r\n",
                                      std::chrono::seconds(30));
  EXPECT_EQ(busy.status, 503);
  expect_reply_headers(busy, "busy refusal");
  EXPECT_EQ(error_of(busy), "Serwer CAM jest zajęty. Spróbuj ponownie.");
  // A refused client that sends its whole request, far more than the buffers between it and the server hold,
  // before it reads: the server reads and drops those bytes rather than closing with them unread, which would
  // reset the connection under the client's send.
  const TestSocket eager = connect_local(srv.port(), 0, 4096);
  ASSERT_TRUE(eager.valid());
  const std::string request = "POST /api/project HTTP/1.1\r\nHost: " + srv.host() +
                              "\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000000, 'x');
  // The count shows that the whole megabyte was accepted, which needs a server that goes on
  // reading after it has decided to refuse. The 503 read afterwards shows that the refusal was not
  // lost.
  EXPECT_EQ(send_text(eager, request), request.size());
  const HttpReply late = read_reply(eager, std::chrono::seconds(30));
  EXPECT_EQ(late.status, 503);
  EXPECT_EQ(error_of(late), "Serwer CAM jest zajęty. Spróbuj ponownie.");
  // The release comes before get(), which would otherwise wait forever for the analysis. The last
  // request then shows that the place is free again.
  release.set_value();
  EXPECT_EQ(analysis.get(), 200);
  EXPECT_EQ(srv.get("/api/health").status, 200);
}

TEST(CamHttpConnections, AReplyBeingSentIsNotPushedOut) {
  // The folder is declared before the server and therefore destroyed after it, so app.js stays in
  // place for as long as the server can read it.
  zv::testing::TempDir temp;
  // 6 << 20 is 6291456 bytes.
  constexpr std::size_t kSize = 6 << 20;
  server::ServeOptions options;
  options.max_connections = 3;
  options.static_dir = large_static_dir(temp, kSize);
  RunningServer srv(std::move(options));
  // A client that takes a long reply steadily, a little at a time.
  TestSocket reader = connect_local(srv.port(), 4096);
  ASSERT_TRUE(reader.valid());
  send_text(reader, "GET /app.js HTTP/1.1\r\nHost: " + srv.host() + "\r\n\r\n");
  std::promise<void> first_bytes;
  auto received = std::async(std::launch::async, [&] {
    std::string all;
    char buf[4096];
    bool told = false;
    for (;;) {
      const long n = receive_some(reader, buf, sizeof buf, std::chrono::seconds(30));
      if (n <= 0) break;
      all.append(buf, static_cast<std::size_t>(n));
      // The main thread may go on only once the reply is under way, and a promise can be set only
      // once, hence the flag. If the connection ends without a byte, the set after the loop keeps
      // the main thread from waiting forever.
      if (!told) first_bytes.set_value(), told = true;
      // At up to 4096 bytes a read, the reply takes at least 1536 reads, so these pauses alone add
      // up to about 0.77 s. That leaves time for the idle connections to arrive while it is still
      // being sent.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (!told) first_bytes.set_value();
    return all;
  });
  first_bytes.get_future().wait();
  // Idle connections fill the bound and then go beyond it while the reply is still going out.
  std::vector<TestSocket> idle;
  // With the reader this makes five connections against a bound of three. The reader is the
  // oldest, so a rule that went by age alone would close it first; the first idle connection has
  // to go instead.
  for (int i = 0; i < 4; ++i) idle.push_back(connect_local(srv.port()));
  EXPECT_TRUE(closed_by_server(idle.front(), std::chrono::seconds(10)));
  const std::string reply = received.get();
  const auto head_end = reply.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  // The 4 is the length of the blank-line separator that find stopped at. The full size shows that
  // the reply was not cut short.
  EXPECT_EQ(reply.size() - head_end - 4, kSize);
}

TEST(CamHttpConnections, AReplyLeftUnreadIsPushedOutAfterFiveSecondsAndNotBefore) {
  zv::testing::TempDir temp;
  constexpr std::size_t kSize = 6 << 20;
  server::ServeOptions options;
  options.max_connections = 1;
  options.static_dir = large_static_dir(temp, kSize);
  RunningServer srv(std::move(options));
  const std::string health = "GET /api/health HTTP/1.1\r\nHost: " + srv.host() + "\r\n\r\n";
  // The one connection the server keeps asks for a long reply and reads none of it.
  const TestSocket stalled = connect_local(srv.port(), 4096);
  ASSERT_TRUE(stalled.valid());
  // The time is taken before the request goes out, so the span measured below is never shorter
  // than the time the reply has been stalled.
  const auto asked = std::chrono::steady_clock::now();
  send_text(stalled, "GET /app.js HTTP/1.1\r\nHost: " + srv.host() + "\r\n\r\n");
  ASSERT_TRUE(wait_readable(stalled, std::chrono::seconds(30))) << "no reply began";
  // Soon after, the reply still counts as going out: a new client is refused rather than served in its place.
  const HttpReply early = raw_exchange(srv.port(), health, std::chrono::seconds(30));
  // On a slow machine the early request may be answered only after the five seconds have passed,
  // when being served is right. The 503 is therefore demanded only if less than four seconds have
  // gone by, a second short of the limit.
  if (std::chrono::steady_clock::now() - asked < std::chrono::seconds(4)) {
    EXPECT_EQ(early.status, 503);
  }
  // Five seconds without progress: the reply is given up for the next client.
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  const HttpReply later = raw_exchange(srv.port(), health, std::chrono::seconds(30));
  EXPECT_EQ(later.status, 200);
  const HttpReply cut = read_reply(stalled, std::chrono::seconds(30));
  // The client still gets what was already on its way when the server gave up. Even with the head
  // counted in, that is less than the file alone, so the reply was cut.
  EXPECT_LT(cut.raw.size(), kSize);
}

TEST(CamHttpConnections, ARefusedBodyIsDrainedOnlyToItsAnnouncedLength) {
  RunningServer srv;
  // A POST from outside announcing 10 bytes, followed by bytes without end: the refusal comes after the ten.
  const TestSocket socket = connect_local(srv.port());
  ASSERT_TRUE(socket.valid());
  // The head goes out without any body, so the ten announced bytes are the first ones of the flood
  // and the rest is surplus. A server that drained until the client fell silent would not answer
  // while the flood lasts.
  send_text(socket, "POST /api/project HTTP/1.1\r\nHost: " + srv.host() + "\r\nContent-Length: 10\r\n\r\n");
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const std::string block(16384, 'x');
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop && std::chrono::steady_clock::now() < end) {
      // The short wait for room keeps the loop from spinning on a full socket and lets it notice
      // the stop flag. A failed send ends the flood, since the server may close the connection
      // once it has answered.
      if (wait_writable(socket, std::chrono::milliseconds(50)) && !send_now(socket, block)) break;
    }
  });
  // The wait gives up at 45 s, before the flood's own end at 60 s, so an answer cannot be owed to
  // the client having stopped by itself.
  const bool answered = wait_readable(socket, std::chrono::seconds(45));
  // The flood is stopped and joined before anything is checked, so no return from the test leaves
  // the thread running on a socket that is going away.
  stop = true;
  flood.join();
  EXPECT_TRUE(answered) << "no refusal while the client kept sending";
  const HttpReply r = read_reply(socket, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(error_of(r), "Odrzucono żądanie spoza aplikacji CAM.");
}

TEST(CamHttpConnections, TheEndOfALongReplyReachesAClientWithBytesLeftUnread) {
  zv::testing::TempDir temp;
  constexpr std::size_t kSize = 6 << 20;
  server::ServeOptions options;
  options.static_dir = large_static_dir(temp, kSize);
  RunningServer srv(std::move(options));
  // The request is followed by bytes the server never reads as part of it, and the client reads slowly: the
  // connection must not end (with a reset) before the last byte of the reply has reached the client.
  const TestSocket socket = connect_local(srv.port(), 4096);
  ASSERT_TRUE(socket.valid());
  // A GET without a length has no body, so the 40000 bytes stay unread on the server's side.
  // Closing a TCP connection with unread input sends a reset, and a reset can throw away reply
  // bytes that the client has not yet taken.
  send_text(socket, "GET /app.js HTTP/1.1\r\nHost: " + srv.host() + "\r\n\r\n" + std::string(40000, 'z'));
  const HttpReply r = read_reply(socket, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 200);
  // The complete size, read through a small buffer, shows that the connection stayed up until the
  // last byte was delivered.
  EXPECT_EQ(r.body.size(), kSize);
}

}  // namespace
}  // namespace zv::cam::testing
