#include "zelvaro/app/model/webview_request.h"

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

namespace zv::app {
namespace {

using J = zv::json::Value;

TEST(WebViewRequest, TitleAndAddress) {
  struct Case {
    J request;
    std::string title;
    std::string url;
  };
  const std::string long_title(130, 'x');
  const Case cases[] = {
      {J{{"title", "   "}, {"url", "https://a.pl"}}, "Zelvaro", "https://a.pl"},
      {J{{"url", "https://a.pl"}}, "Zelvaro", "https://a.pl"},
      {J{{"title", long_title}, {"url", "https://a.pl"}}, std::string(120, 'x'), "https://a.pl"},
      {J{{"title", " Panel ł "}, {"url", "  https://panel.example/m.html?x=1#session=abc&company=K  "}}, "Panel ł",
       "https://panel.example/m.html?x=1#session=abc&company=K"},
      {J{{"url", "HTTP://LOCALHOST:8765/index.html"}}, "Zelvaro", "HTTP://LOCALHOST:8765/index.html"},
      {J{{"url", "http://127.0.0.1:1/"}}, "Zelvaro", "http://127.0.0.1:1/"},
  };
  for (const auto& c : cases) {
    WebViewRequest r = validated_request(c.request);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.url, c.url);
  }
}

TEST(WebViewRequest, RefusedAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://a.pl/", "Nieprawidłowy adres modułu Zelvaro."},
      {"a.pl/x", "Nieprawidłowy adres modułu Zelvaro."},
      {"https:///x", "Nieprawidłowy adres modułu Zelvaro."},
      {"", "Nieprawidłowy adres modułu Zelvaro."},
      {"http://evil.example\\@localhost/", "Nieprawidłowy adres modułu Zelvaro."},
      {"https://a.pl/a b", "Nieprawidłowy adres modułu Zelvaro."},
      {"https://a.pl/\x01", "Nieprawidłowy adres modułu Zelvaro."},
      {"http://evil.example/", "Nieszyfrowane okno może otwierać wyłącznie lokalny moduł CAM."},
      {"http://[::1]:8080/", "Nieszyfrowane okno może otwierać wyłącznie lokalny moduł CAM."},
      {"http://user@evil.example/", "Nieszyfrowane okno może otwierać wyłącznie lokalny moduł CAM."},
  };
  for (const auto& [url, message] : cases) {
    try {
      validated_request(J{{"url", url}});
      ADD_FAILURE() << url;
    } catch (const EmbeddedWindowError& e) {
      EXPECT_STREQ(e.what(), message) << url;
    }
  }
}

TEST(WebViewRequest, WindowSize) {
  struct Case {
    J width;
    long long expected;
  };
  const Case widths[] = {{J(), 1560},     {J(0), 1560},  {J(500), 960}, {J(-5), 960},        {J(1660), 1660},
                         {J(5000), 2400}, {J(0.5), 960}, {J("0"), 960}, {J(" 1700 "), 1700}, {J(1999.9), 1999}};
  for (const auto& c : widths) {
    J req{{"url", "https://a.pl"}};
    if (!c.width.is_null()) req["width"] = c.width;
    EXPECT_EQ(validated_request(req).width, c.expected) << c.width.dump();
  }
  const std::pair<int, long long> heights[] = {{0, 940}, {100, 700}, {980, 980}, {5000, 1600}};
  for (const auto& [h, expected] : heights) {
    EXPECT_EQ(validated_request(J{{"url", "https://a.pl"}, {"height", h}}).height, expected);
  }
  for (const J& bad : {J(true), J("12px"), J::array({1}), J("1.5")}) {
    EXPECT_THROW(validated_request(J{{"url", "https://a.pl"}, {"width", bad}}), EmbeddedWindowError) << bad.dump();
  }
}

TEST(WebViewRequest, TextSentToTheWorker) {
  WebViewRequest r{"Zelvaro Produkcja — panel", "https://p.pl/manager.html#session=t", 1660, 980};
  EXPECT_EQ(request_text(r), R"({"title": "Zelvaro Produkcja — panel", "url": "https://p.pl/manager.html#session=t", )"
                             R"("width": 1660, "height": 980})");
  EXPECT_EQ(read_worker_request(request_text(r)).url, r.url);
}

TEST(WebViewRequest, WorkerInputChecksQuoteNoInput) {
  const std::string secret = "SEKRETNY-TOKEN";
  const std::string inputs[] = {
      "",
      "{\"url\": \"https://p.pl/#session=" + secret + "\"",
      "{\"url\": \"https://p.pl/#session=" + secret + "\xff\"}",
      "[\"" + secret + "\"]",
      "{\"url\": \"https://p.pl/#" + std::string(kMaxWorkerInput, 'a') + secret + "\"}",
  };
  for (const auto& input : inputs) {
    try {
      read_worker_request(input);
      ADD_FAILURE() << "accepted";
    } catch (const EmbeddedWindowError& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos);
    }
  }
  // Exactly at the limit the request still reads.
  std::string title(kMaxWorkerInput - 40, 'x');
  std::string at_limit = R"({"url": "https://a.pl", "title": ")" + title + "\"}";
  ASSERT_LE(at_limit.size(), kMaxWorkerInput);
  EXPECT_EQ(read_worker_request(at_limit).title.size(), 120u);
}

TEST(WebViewRequest, PageKeepsToTheOriginOfItsAddress) {
  const std::pair<const char*, const char*> origins[] = {
      {"http://127.0.0.1:8765/index.html?x=1", "http://127.0.0.1:8765"},
      {"HTTP://LOCALHOST:80/", "http://localhost"},
      {"https://panel.example:443/m.html#session=abc", "https://panel.example"},
      {"https://user@panel.example:8443", "https://panel.example:8443"},
      {"https://[::1]:9000/", "https://[::1]:9000"},
  };
  for (const auto& [url, origin] : origins) EXPECT_EQ(page_origin(url), origin) << url;

  const std::string cam = "http://127.0.0.1:8765";
  const std::pair<const char*, bool> addresses[] = {
      {"http://127.0.0.1:8765/", true},
      {"http://127.0.0.1:8765/api/plates?x=1#top", true},
      {"blob:http://127.0.0.1:8765/0b9e-44", true},
      {"about:blank", true},
      {"http://127.0.0.1:8766/", false},   // another port
      {"http://localhost:8765/", false},   // another host name for the same machine
      {"https://127.0.0.1:8765/", false},  // another scheme
      {"http://127.0.0.1:8765@evil.example/", false},
      {"http://127.0.0.1/", false},  // the default port is another port
      {"blob:http://evil.example/0b9e-44", false},
      {"data:text/html,<p>x</p>", false},
      {"javascript:alert(1)", false},
      {"about:config", false},
      {"", false},
  };
  for (const auto& [address, allowed] : addresses) EXPECT_EQ(within_origin(cam, address), allowed) << address;
  EXPECT_TRUE(within_origin("https://panel.example", "https://panel.example/other.html"));
  EXPECT_FALSE(within_origin("https://panel.example", "https://api.panel.example/"));

  // The blocker's rules, read as the engine reads them (in order, each pattern searched in the address; a
  // "block" match blocks, a later "ignore-previous-rules" match lets through again): the origin's own, blob:,
  // data: and about: addresses load, and only where the address starts so.
  const json::Value rules = json::parse(origin_load_rules("https://panel.example:8443"));
  auto blocked = [&](const std::string& address) {
    bool out = false;
    for (const auto& r : rules) {
      const std::regex pattern(r["trigger"]["url-filter"].get<std::string>(), std::regex::icase);
      if (!std::regex_search(address, pattern)) continue;
      out = r["action"]["type"] == "block";
    }
    return out;
  };
  const std::pair<const char*, bool> loads[] = {
      {"https://panel.example:8443/m.html?x=1", false},
      {"blob:https://panel.example:8443/0b9e-44", false},
      {"data:image/png;base64,AAAA", false},
      {"about:blank", false},
      {"https://evil.example/about:blank", true},
      {"https://evil.example/?data:x", true},
      {"https://evil.example/https://panel.example:8443/", true},
      {"blob:https://evil.example/0b9e-44", true},
      {"https://panelXexample:8443/", true},
      {"https://panel.example:84430/", true},
      {"https://panel.example:8443.evil.example/", true},
      {"ws://panel.example:8443/", true},
  };
  for (const auto& [address, refused] : loads) EXPECT_EQ(blocked(address), refused) << address;
}

// A page that fails to load gives way to the program's own message in the window's colours; it names the
// origin only, so a session token in the address's fragment never reaches the page.
TEST(WebViewRequest, LoadFailurePage) {
  const std::string origin = page_origin("https://panel.example:8443/manager.html#token=SEKRET&company=7");
  const std::string page = load_failure_page("Panel <kierownika> & \"produkcja\"", origin);
  EXPECT_NE(page.find("Nie udało się wczytać strony „Panel &lt;kierownika&gt; &amp; &quot;produkcja&quot;”."),
            std::string::npos);
  EXPECT_NE(page.find("<b>https://panel.example:8443</b>"), std::string::npos);
  EXPECT_EQ(page.find("SEKRET"), std::string::npos);
  EXPECT_EQ(page.find("manager.html"), std::string::npos);
  EXPECT_NE(page.find("background:#091016;color:#f2f5f7"), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
}

}  // namespace
}  // namespace zv::app
