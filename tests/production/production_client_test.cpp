// Configuration, the JSON call convention and the manager session of the production client.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include <zelvaro/net/http_client.h>
#include <zelvaro/platform/paths.h>
#include <zelvaro/production/private_store.h>
#include <zelvaro/production/production_client.h>
#include <zelvaro/testing/fake_server.h>
#include <zelvaro/testing/testing.h>

namespace zv::production {
namespace {

namespace fsys = std::filesystem;
using json::Value;
using testing::FakeServer;

// A call that throws nothing should yield the placeholder, which differs from the messages
// expected here, so a missing exception shows up as a failed comparison.
std::string message_of(const std::function<void()>& call) {
  return zv::testing::error_text<ProductionClientError>(call, "<no ProductionClientError>");
}

// The first load() expects that nothing has been stored yet, so it has to run before the save()
// further down.
TEST(ProductionConfig, LoadsDefaultsSavesAndReloads) {
  auto fresh = ProductionClient::load();
  EXPECT_EQ(fresh->api_url(), default_api_url());
  EXPECT_EQ(fresh->key(), "");
  EXPECT_FALSE(fresh->configured());
  EXPECT_EQ(message_of([&] { fresh->send_package(Value::object()); }), MSG_NO_KEY);

  // All three trailing slashes are dropped from the address, while the key keeps its outer spaces
  // and its non-ASCII letter through saving and loading.
  ProductionClient client("https://prod.example///", " klucz z odstępem ");
  EXPECT_EQ(client.api_url(), "https://prod.example");
  client.save();
  const std::string stored = testing::read_text(config_path());
  // rfind with position 0 can match only at the start, so the result is 0 for the right prefix and
  // npos otherwise.
  EXPECT_EQ(stored.rfind("ZELVARO-DPAPI-V1\n", 0), 0u);
  auto loaded = ProductionClient::load();
  EXPECT_EQ(loaded->api_url(), "https://prod.example");
  EXPECT_EQ(loaded->key(), " klucz z odstępem ");
  EXPECT_TRUE(loaded->configured());

  // The three contents are JSON of the wrong type, fields of the wrong types, and the stored-file
  // marker followed by text that is not base64. Each makes load() fall back to both defaults
  // instead of throwing.
  for (const char* bad : {"[1]", "{\"api_url\": null, \"key\": 0}", "ZELVARO-DPAPI-V1\nnie-base64"}) {
    testing::write_text(config_path(), bad);
    auto c = ProductionClient::load();
    EXPECT_EQ(c->api_url(), default_api_url()) << bad;
    EXPECT_EQ(c->key(), "") << bad;
  }
}

class JsonCalls : public ::testing::Test {
 protected:
  FakeServer server;
  // The server is declared first because this initialiser calls server.url(). The extra slash
  // makes the target checks below also prove that no double slash reaches the service.
  ProductionClient client{server.url() + "/", "klucz-123"};
};

TEST_F(JsonCalls, SendsTheConventionHeadersAndOneLineUtf8Body) {
  server.route("POST", "/api/integration/packages", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"order_id\": 17, \"status\": \"nowe\"}", "application/json");
  });
  const Value package = {{"order_no", "Z/1"}, {"client", "Łukasz Żółć"}, {"elements", Value::array({1, 2})}};
  const Value reply = client.send_package(package);
  EXPECT_EQ(reply["order_id"], 17);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/integration/packages");
  EXPECT_EQ(reqs[0].header("X-Zelvaro-License"), "klucz-123");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, "{\"order_no\": \"Z/1\", \"client\": \"Łukasz Żółć\", \"elements\": [1, 2]}");

  server.route("POST", "/bare", [](const httplib::Request&, httplib::Response&) {});
  EXPECT_EQ(client.json_request("POST", "/bare"), Value::object()) << "an empty body gives an empty object";
  const auto bare = server.requests().back();
  EXPECT_FALSE(bare.has_header("Content-Type"));
  EXPECT_EQ(bare.body, "");
  EXPECT_EQ(bare.header("Content-Length"), "0");
}

TEST_F(JsonCalls, ErrorRepliesBecomeServiceMessages) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The text after the prefix is chosen in steps: a string "detail" as it is, then a non-empty
  // "message" inside it, otherwise "detail" written as one-line JSON. A JSON body without "detail"
  // is quoted whole, and a body that is not JSON is quoted as text. In the case with byte FF, C5
  // 82 decodes to "ł" and FF becomes U+FFFD.
  const Case cases[] = {
      {400, "{\"detail\": \"Brak zlecenia\"}", "Serwer Produkcji: Brak zlecenia"},
      {422, "{\"detail\": {\"message\": \"Zły numer\", \"code\": 3}}", "Serwer Produkcji: Zły numer"},
      {422, "{\"detail\": {\"code\": 3, \"pole\": \"ż\"}}", "Serwer Produkcji: {\"code\": 3, \"pole\": \"ż\"}"},
      {409, "{\"detail\": {\"message\": \"\"}}", "Serwer Produkcji: {\"message\": \"\"}"},
      {400, "{\"detail\": [1, 2]}", "Serwer Produkcji: [1, 2]"},
      {400, "{\"detail\": null}", "Serwer Produkcji: null"},
      {500, "{\"error\": \"x\"}", "Serwer Produkcji: {\"error\": \"x\"}"},
      {502, "<html><body>Bad gateway</body></html>", "Serwer Produkcji: <html><body>Bad gateway</body></html>"},
      {503, "", "Serwer Produkcji: "},
      {500, "b\xC5\x82\xFF", "Serwer Produkcji: bł\xEF\xBF\xBD"},
      {302, "", "Serwer Produkcji: "},
  };
  for (const auto& c : cases) {
    server.route("POST", "/x", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // A client that followed the redirect would fail to connect to the other host and give a
      // different message, so the expected empty text shows that 302 is treated as an error reply.
      if (c.status == 302) res.set_header("Location", "https://elsewhere.invalid/");
      res.set_content(c.body, "application/json");
    });
    EXPECT_EQ(message_of([&] { client.json_request("POST", "/x"); }), c.message) << c.body;
  }
}

TEST_F(JsonCalls, UnreadableRepliesAndMissingConnection) {
  // These replies have a success status, so bad content is an invalid reply and not a service
  // message. C3 opens a two-byte UTF-8 sequence that 28 cannot continue, and NaN is not a JSON
  // value.
  for (const std::string& body :
       {std::string("OK"), std::string("{\"a\": \"\xC3\x28\"}"), std::string("{\"a\": NaN}")}) {
    server.route("GET", "/y",
                 [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/plain"); });
    EXPECT_EQ(message_of([&] { client.json_request("GET", "/y"); }), MSG_INVALID_REPLY) << body;
  }
  ProductionClient nowhere("http://127.0.0.1:1", "k");
  EXPECT_EQ(message_of([&] { nowhere.json_request("GET", "/y"); }).rfind("Brak połączenia z modułem Produkcja: ", 0),
            0u);
}

TEST_F(JsonCalls, KeyWithALineBreakIsNeverSent) {
  // Written into the header as it stands, this key would start a second header line, "X-Inny: 1".
  // set_connection() accepts it, and the refusal comes when a request is made.
  client.set_connection(server.url(), "klucz\r\nX-Inny: 1");
  const std::string m = message_of([&] { client.send_package(Value::object()); });
  EXPECT_EQ(m.rfind("Brak połączenia z modułem Produkcja: ", 0), 0u) << m;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(client.key(), "klucz\r\nX-Inny: 1") << "the key stays as entered";
}

TEST(JsonCallsTls, VerifiesTheServerCertificate) {
  ZV_REQUIRE_FAKE_TLS();
  FakeServer tls(true);
  tls.route("POST", "/api/integration/packages", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"order_id\": 1}", "application/json");
  });
  ProductionClient client(tls.url(), "k");
  EXPECT_EQ(message_of([&] { client.send_package(Value::object()); }).rfind("Brak połączenia z modułem Produkcja: ", 0),
            0u)
      << "an unknown authority is refused";
  // The same client succeeds after this call, so the authority is looked up per request and not
  // fixed at construction. The setting lives outside the client, which is why it is cleared again
  // at the end.
  net::set_test_ca_file(tls.ca_file());
  EXPECT_EQ(client.send_package(Value::object())["order_id"], 1);
  net::set_test_ca_file(std::nullopt);
}

class ManagerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("POST", "/api/integration/manager-session", [this](const httplib::Request&, httplib::Response& res) {
      // The number is taken before the failure check, so a failed request uses one up too. The
      // token "t<n>" therefore tells which request produced a session.
      const int n = ++served;
      if (fail) {
        res.status = 503;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      res.set_content("{\"token\": \"t" + std::to_string(n) + "\", \"company\": \"Firma\"}", "application/json");
    });
    client.set_clock([this] { return now.load(); });
  }
  FakeServer server;
  ProductionClient client{server.url(), "k1"};
  // The clock and the counters are atomic because the test thread and the server's handler threads
  // both touch them.
  std::atomic<double> now{1000.0};
  std::atomic<int> served{0};
  std::atomic<bool> fail{false};
  int delay_ms = 0;
};

TEST_F(ManagerSession, IsCachedFor480SecondsPerKey) {
  EXPECT_EQ(client.manager_session()["token"], "t1");
  // The session was fetched at 1000, so 1479 is still inside the 480 seconds and 1480 is the first
  // moment that needs a new request.
  now = 1479.0;
  EXPECT_EQ(client.manager_session()["token"], "t1");
  EXPECT_EQ(served, 1);
  now = 1480.0;
  EXPECT_EQ(client.manager_session()["token"], "t2");
  client.set_connection(server.url(), "k2");
  EXPECT_EQ(client.manager_session()["token"], "t3") << "another key makes a new request";
  EXPECT_EQ(server.requests().back().header("X-Zelvaro-License"), "k2");

  // The caller gets a value of its own: changing it must leave the cached session as it was.
  Value s = client.manager_session();
  s["token"] = "changed by the caller";
  EXPECT_EQ(client.manager_session()["token"], "t3");
  EXPECT_EQ(served, 3);

  // The empty key is refused before any request is made, even though a session was fetched moments
  // ago.
  client.set_connection(server.url(), "");
  EXPECT_EQ(message_of([&] { client.manager_session(); }), MSG_NO_KEY);
  EXPECT_EQ(served, 3);
}

TEST_F(ManagerSession, FailuresAreNotCachedAndConcurrentCallersShareOneRequest) {
  fail = true;
  EXPECT_EQ(message_of([&] { client.manager_session(); }), "Serwer Produkcji: ");
  fail = false;
  // The slow reply keeps the first request open while the other threads arrive, so they have to
  // wait for it instead of finding a finished cache entry.
  delay_ms = 300;
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each thread writes its own element
  // and nothing is reallocated under them.
  std::vector<std::string> tokens(6);
  for (std::size_t i = 0; i < tokens.size(); ++i)
    threads.emplace_back([&, i] { tokens[i] = client.manager_session()["token"].get<std::string>(); });
  for (auto& t : threads) t.join();
  // One failed request plus one shared by six callers makes two, and the shared one carries number
  // 2.
  EXPECT_EQ(served, 2);
  for (const auto& t : tokens) EXPECT_EQ(t, "t2");
}

}  // namespace
}  // namespace zv::production
