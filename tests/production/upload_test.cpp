// Description, hashing and the parallel batch upload of order files against a fake production service.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <set>
#include <thread>

#include <zelvaro/crypto/crypto.h>
#include <zelvaro/fs/fs.h>
#include <zelvaro/production/production_client.h>
#include <zelvaro/testing/fake_server.h>
#include <zelvaro/testing/testing.h>

namespace zv::production {
namespace {

namespace fsys = std::filesystem;
using json::Value;
using testing::FakeServer;
using testing::TempDir;
using testing::write_text;

std::string upload_message_of(const std::function<void()>& call) {
  return zv::testing::error_text<ProductionClientError>(call, "<no ProductionClientError>");
}

// The batch side of the service: it holds files by digest, prepares slots and stores what is PUT.
class BatchService {
 public:
  // One PUT route is registered per slot, "/put/0" to "/put/29" by default. A batch must not have
  // more files than slots; the largest here has 20.
  explicit BatchService(int slots = 30) {
    server.route("POST", "/api/integration/orders/42/files/prepare-batch",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   // The handlers run on the server's threads, so mu guards the sets, lists and
                   // maps that several of them change.
                   std::lock_guard lock(mu);
                   prepared_bodies.push_back(req.body);
                   Value files = Value::array();
                   const Value request = json::parse(req.body);
                   for (const Value& f : request["files"]) {
                     const std::string id = f["client_id"];
                     // The id arrives as a string and goes back as a number, for example "3" as 3.
                     // The client has to match a slot to its file in spite of the changed type.
                     Value slot{{"client_id", std::stoi(id)}};
                     // Files are recognised by digest alone, not by name. A slot for held content
                     // carries no upload address.
                     if (held.count(f["sha256"].get<std::string>())) {
                       slot["status"] = "unchanged";
                     } else {
                       slot["status"] = "upload";
                       slot["upload_url"] = server.url() + "/put/" + id;
                       slot["content_type"] = "application/x-zelvaro";
                       slot["asset_id"] = "asset-" + id;
                       slot["resumed"] = resumed.count(id) > 0;
                     }
                     files.push_back(slot);
                   }
                   res.set_content(json::write(Value{{"files", files}}), "application/json");
                 });
    for (int i = 0; i < slots; ++i) {
      const std::string id = std::to_string(i);
      server.route("PUT", "/put/" + id, [this, id](const httplib::Request& req, httplib::Response& res) {
        // The count of running PUTs goes up on entry and the highest value seen is kept. With now
        // at 3 and a maximum of 2, the exchange stores 3. If another thread stored 4 first, the
        // failed exchange loads 4 into seen and the loop ends.
        const int now = ++in_flight;
        int seen = max_in_flight.load();
        while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
        }
        // The delay comes before mu is taken. Sleeping with the lock held would make the requests
        // wait for one another and hide the parallel uploads that the tests measure.
        std::this_thread::sleep_for(std::chrono::milliseconds(put_delay_ms));
        --in_flight;
        std::lock_guard lock(mu);
        // A failing slot returns before anything is recorded, so put_bodies holds just the uploads
        // that were accepted.
        if (failing.count(id)) {
          res.status = 500;
          return;
        }
        put_bodies[id] = req.body;
        put_types[id] = req.get_header_value("Content-Type");
        // Three headers are joined with "|" so that one comparison covers them. An absent header
        // gives an empty part: "13||" is a length of 13 with no transfer encoding and no key.
        put_framing[id] = req.get_header_value("Content-Length") + "|" + req.get_header_value("Transfer-Encoding") +
                          "|" + req.get_header_value("X-Zelvaro-License");
      });
    }
    server.route("POST", "/api/integration/orders/42/files/complete-batch",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   std::lock_guard lock(mu);
                   completed.push_back(req.body);
                   const Value request = json::parse(req.body);
                   // Finalised digests become held, so a later prepare request reports the same
                   // content as "unchanged". They are added even when complete_reply lists
                   // failures.
                   for (const Value& f : request["files"]) held.insert(f["sha256"].get<std::string>());
                   // With no scripted reply the body stays empty, which the client reads as an
                   // empty object and so as a completion without failures.
                   if (!complete_reply.empty()) res.set_content(complete_reply, "application/json");
                 });
  }

  FakeServer server;
  std::mutex mu;
  std::set<std::string> held, failing, resumed;
  std::vector<std::string> prepared_bodies, completed;
  std::map<std::string, std::string> put_bodies, put_types, put_framing;
  std::string complete_reply;
  std::atomic<int> in_flight{0}, max_in_flight{0};
  int put_delay_ms = 0;
};

class Upload : public ::testing::Test {
 protected:
  Upload() {
    // Waits between attempts are recorded instead of slept, which keeps the retry tests fast and
    // lets them compare exact values. The lock is there because uploads may wait on several
    // threads at once.
    client.set_sleeper([this](double s) {
      std::lock_guard lock(sleep_mu);
      sleeps.push_back(s);
    });
  }
  // The index is part of the content, so each file of a batch has its own digest. A second call
  // writes the same names with the same contents, and digests the service already holds stay
  // valid.
  std::vector<TransferFile> make_files(int n, const std::string& ext = ".nc") {
    std::vector<TransferFile> out;
    for (int i = 0; i < n; ++i) {
      const fsys::path p = dir / ("plik" + std::to_string(i) + ext);
      write_text(p, "zawartość " + std::to_string(i));
      out.push_back({p, "cnc", std::string("CNC"), std::nullopt});
    }
    return out;
  }
  TempDir dir;
  BatchService service;
  // service has to be declared before client, because this initialiser asks its server for the
  // address.
  ProductionClient client{service.server.url(), "klucz"};
  std::mutex sleep_mu;
  std::vector<double> sleeps;
};

TEST(Describe, DescriptorOfAFile) {
  TempDir dir;
  write_text(dir / "PLAN.PDF", "%PDF");
  write_text(dir / "empty", "");
  // The last two values are the station and the element code, in that order: here the station is
  // absent and becomes null, and "E12" becomes element_code. The type is found from the upper-case
  // extension ".PDF" as well.
  const Value d = ProductionClient::describe_transfer(3, {dir / "PLAN.PDF", "document", std::nullopt, "E12"});
  EXPECT_EQ(
      json::write(d, json::Layout::Compact),
      "{\"client_id\":\"3\",\"path\":" + json::write(Value(zv::fs::to_utf8(dir / "PLAN.PDF")), json::Layout::Compact) +
          ",\"name\":\"PLAN.PDF\",\"kind\":\"document\",\"content_type\":\"application/pdf\",\"size_bytes\":4,"
          "\"sha256\":\"" +
          crypto::sha256_hex("%PDF") + "\",\"element_code\":\"E12\",\"station\":null}");
  // A name without an extension falls back to the general binary type. An empty file is valid: its
  // size is 0 and its digest is that of the empty string.
  const Value e = ProductionClient::describe_transfer(0, {dir / "empty", "cnc", std::nullopt, std::nullopt});
  EXPECT_EQ(e["content_type"], "application/octet-stream");
  EXPECT_EQ(e["size_bytes"], 0);
  EXPECT_EQ(e["sha256"], crypto::sha256_hex(""));
  EXPECT_EQ(upload_message_of([&] {
              ProductionClient::describe_transfer(0, {dir / "brak.nc", "cnc", std::nullopt, std::nullopt});
            }),
            "Nie znaleziono pliku: " + (dir / "brak.nc").string());
  // A directory exists but is not a file, so it is refused with the same message as a missing
  // path.
  EXPECT_EQ(upload_message_of([&] {
              ProductionClient::describe_transfer(0, {dir.path(), "cnc", std::nullopt, std::nullopt});
            }),
            "Nie znaleziono pliku: " + dir.path().string());
  EXPECT_EQ(media_type_for("x.dxf"), "image/vnd.dxf");
  EXPECT_EQ(media_type_for("program.nc"), "application/octet-stream");
}

TEST_F(Upload, PutRetriesWithWaitsAndDeclaresTheSlotType) {
  auto files = make_files(1);
  const Value d = ProductionClient::describe_transfer(0, files[0]);
  // The slot names another type than the descriptor, which would say application/octet-stream for
  // ".nc". The type from the slot must win.
  Value slot{{"upload_url", service.server.url() + "/put/0"}, {"content_type", "text/x-slot"}};
  ProductionClient::put_prepared_file(d, slot, 3, [&](double s) { sleeps.push_back(s); });
  EXPECT_EQ(service.put_bodies["0"], "zawartość 0");
  EXPECT_EQ(service.put_types["0"], "text/x-slot");
  // The expected length is in bytes: "zawartość 0" has 11 characters, but two of them take two
  // bytes, which gives 13.
  EXPECT_EQ(service.put_framing["0"], std::to_string(std::string("zawartość 0").size()) + "||")
      << "exact Content-Length, no chunking, no key header";
  // An empty file is still sent, as a PUT with Content-Length 0, and goes through at the first
  // attempt without a wait.
  write_text(dir / "pusty.nc", "");
  ProductionClient::put_prepared_file(
      ProductionClient::describe_transfer(1, {dir / "pusty.nc", "cnc", std::nullopt, std::nullopt}),
      {{"upload_url", service.server.url() + "/put/1"}, {"content_type", "a/b"}}, 3);
  EXPECT_EQ(service.put_framing["1"], "0||");
  EXPECT_EQ(service.put_bodies["1"], "");
  EXPECT_TRUE(sleeps.empty());

  service.failing.insert("0");
  EXPECT_EQ(upload_message_of(
                [&] { ProductionClient::put_prepared_file(d, slot, 3, [&](double s) { sleeps.push_back(s); }); }),
            "Nie udało się przesłać pliku plik0.nc po 3 próbach: HTTP 500");
  // Three attempts have two waits between them, 0.5 and then 1.0 seconds. Nothing is waited for
  // after the last failure.
  EXPECT_EQ(sleeps, (std::vector<double>{0.5, 1.0}));
  sleeps.clear();
  // A limit of 0 attempts is raised to 1, as the message shows, and a single attempt has no wait.
  EXPECT_EQ(upload_message_of(
                [&] { ProductionClient::put_prepared_file(d, slot, 0, [&](double s) { sleeps.push_back(s); }); }),
            "Nie udało się przesłać pliku plik0.nc po 1 próbach: HTTP 500");
  EXPECT_TRUE(sleeps.empty());

  // A file that disappeared: every attempt fails on opening it, with the waits.
  fsys::remove(files[0].path);
  const std::string gone = upload_message_of(
      [&] { ProductionClient::put_prepared_file(d, slot, 3, [&](double s) { sleeps.push_back(s); }); });
  EXPECT_EQ(gone.rfind("Nie udało się przesłać pliku plik0.nc po 3 próbach: Nie można otworzyć pliku", 0), 0u) << gone;
  EXPECT_EQ(sleeps, (std::vector<double>{0.5, 1.0}));
}

TEST_F(Upload, PutRefusesOtherSchemesAndChangedFilesAtOnce) {
  auto files = make_files(1);
  const Value d = ProductionClient::describe_transfer(0, files[0]);
  const fsys::path target = dir / "nadpisany.txt";
  write_text(target, "oryginał");
  for (const std::string& url :
       {"file://" + target.string(), std::string("ftp://127.0.0.1/x"), std::string("nie-adres")}) {
    const std::string m = upload_message_of([&] {
      ProductionClient::put_prepared_file(d, {{"upload_url", url}, {"content_type", "a/b"}}, 3,
                                          [&](double s) { sleeps.push_back(s); });
    });
    EXPECT_EQ(m.rfind("Nieprawidłowy adres wysyłki pliku plik0.nc", 0), 0u) << m;
  }
  EXPECT_EQ(testing::read_text(target), "oryginał");
  // A wrong address cannot improve by waiting, so it is refused without using up the attempts.
  EXPECT_TRUE(sleeps.empty());

  const Value slot{{"upload_url", service.server.url() + "/put/0"}, {"content_type", "a/b"}};
  // "zawartość X" is as long as the described content, so only the digest can tell them apart.
  // "krótko" is shorter and already differs in size.
  for (const std::string& changed : {std::string("zawartość X"), std::string("krótko")}) {
    write_text(files[0].path, changed);
    const std::string m = upload_message_of([&] { ProductionClient::put_prepared_file(d, slot, 3); });
    EXPECT_EQ(
        m, "Plik plik0.nc zmienił się podczas wysyłania (inny rozmiar lub suma kontrolna). Wyślij zlecenie ponownie.");
  }
  // The service records a body when a request has arrived in full. The empty map therefore shows
  // that the change of equal length was found before the upload was completed.
  EXPECT_TRUE(service.put_bodies.empty()) << "the service never received a whole changed file";
  // Bytes appended after the description are not sent: the body is exactly the described file.
  write_text(files[0].path, "zawartość 0 i więcej");
  ProductionClient::put_prepared_file(d, slot, 3);
  EXPECT_EQ(service.put_bodies["0"], "zawartość 0");
  // A slot without content_type is refused with an error instead of being sent with a type of the
  // client's choosing.
  EXPECT_THROW(ProductionClient::put_prepared_file(d, {{"upload_url", service.server.url() + "/put/0"}}, 3),
               ProductionClientError);
}

TEST_F(Upload, BatchUploadsInParallelAndResumesAfterAFailure) {
  auto files = make_files(5);
  service.failing.insert("2");
  service.resumed.insert("4");
  service.put_delay_ms = 50;
  std::vector<std::tuple<int, int, std::string, std::string>> progress;
  const std::string m = upload_message_of([&] {
    client.upload_files(42, files, 4, 3, [&](int done, int total, const std::string& name, const std::string& status) {
      // The list is filled without a lock, so the test relies on upload_files() making its
      // progress calls one at a time and having finished them before it throws.
      progress.emplace_back(done, total, name, status);
    });
  });
  EXPECT_EQ(m.rfind("Nie wszystkie pliki zostały wysłane. Ponów przekazanie — ukończone pliki zostaną pominięte.\n\n"
                    "Nie udało się przesłać pliku plik2.nc po 3 próbach: HTTP 500",
                    0),
            0u)
      << m;
  // The failed file is counted as well, so there are five calls for five files. The first number
  // counts finished files and rises from 1 to 5 whatever order the uploads end in.
  ASSERT_EQ(progress.size(), 5u);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(std::get<0>(progress[i]), static_cast<int>(i) + 1);
    EXPECT_EQ(std::get<1>(progress[i]), 5);
  }
  EXPECT_GT(service.max_in_flight.load(), 1) << "uploads run in parallel";
  EXPECT_LE(service.max_in_flight.load(), 4);

  // The prepare list follows the order of the files; the four good ones were finalised.
  const Value prepared = json::parse(service.prepared_bodies.at(0))["files"];
  ASSERT_EQ(prepared.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(prepared[i]["client_id"], std::to_string(i));
  std::vector<std::string> keys;
  for (const auto& [k, v] : prepared[0].items()) keys.push_back(k);
  // The descriptor made by describe_transfer() also has "path", but the list sent to the service
  // does not: the local path stays on this machine.
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "name", "kind", "content_type", "size_bytes", "sha256",
                                            "element_code", "station"}));
  ASSERT_EQ(service.completed.size(), 1u);
  // The files that arrived are finalised in one request although the batch as a whole fails. That
  // is what lets the next call skip them.
  const Value completed = json::parse(service.completed[0])["files"];
  EXPECT_EQ(completed.size(), 4u);
  EXPECT_EQ(completed[0].size(), 4u);

  // The repeated transfer sends only the missing file.
  service.failing.clear();
  progress.clear();
  const UploadSummary again = client.upload_files(
      42, files, 4, 3, [&](int done, int total, const std::string& name, const std::string& status) {
        progress.emplace_back(done, total, name, status);
      });
  // Four digests are held by now, so only plik2.nc is uploaded. The count of resumed files is 0
  // because the one marked as resumed, number 4, is now unchanged and gets no upload slot.
  EXPECT_EQ(json::write(again.to_json(), json::Layout::Compact),
            "{\"total\":5,\"uploaded\":1,\"skipped\":4,\"resumed\":0}");
  ASSERT_EQ(progress.size(), 5u);
  // Unchanged files are reported before the uploads, so the one upload comes last, as 5 of 5.
  EXPECT_EQ(std::get<3>(progress[0]), "unchanged");
  EXPECT_EQ(progress.back(), std::make_tuple(5, 5, std::string("plik2.nc"), std::string("uploaded")));
}

TEST_F(Upload, EmptyAndUnchangedBatches) {
  int calls = 0;
  const UploadSummary none =
      client.upload_files(42, {}, 4, 3, [&](int, int, const std::string&, const std::string&) { ++calls; });
  EXPECT_EQ(none.total, 0);
  EXPECT_EQ(calls, 0);
  // An empty list returns an empty summary at once, without even a prepare request.
  EXPECT_TRUE(service.server.requests().empty());

  auto files = make_files(3);
  for (const auto& f : files) service.held.insert(crypto::sha256_file_hex(f.path));
  const UploadSummary s =
      client.upload_files(42, files, 0, 3, [&](int, int, const std::string&, const std::string& st) {
        EXPECT_EQ(st, "unchanged");
        ++calls;
      });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(s.skipped, 3);
  EXPECT_EQ(s.uploaded, 0);
  EXPECT_TRUE(service.completed.empty());
}

TEST_F(Upload, ReportListsFiveErrorsAndCountsTheRest) {
  auto files = make_files(7);
  for (int i = 0; i < 7; ++i) service.failing.insert(std::to_string(i));
  // One attempt per file keeps the run short: seven files give seven errors and no waits.
  const std::string m = upload_message_of([&] { client.upload_files(42, files, 4, 1); });
  EXPECT_TRUE(sleeps.empty()) << "one attempt: no waits";
  const auto head = m.find("\n\n");
  ASSERT_NE(head, std::string::npos);
  const std::string list = m.substr(head + 2);
  // Five errors and the closing line make six lines, which have five line breaks between them. The
  // closing line counts the rest, 7 - 5 = 2.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 5);
  EXPECT_EQ(list.substr(list.rfind('\n') + 1), "… i jeszcze 2");
  EXPECT_TRUE(service.completed.empty()) << "nothing to finalise";
}

TEST_F(Upload, CompletionProblemsAreReported) {
  auto files = make_files(2);
  // The PUTs succeed here and the service objects afterwards. An entry without "error" gets a
  // general reason, and one without "client_id" is shown as "?".
  service.complete_reply = "{\"failed\": [{\"client_id\": 3}, {\"error\": \"za duży\"}]}";
  EXPECT_EQ(upload_message_of([&] { client.upload_files(42, files); }),
            "Nie wszystkie pliki zostały wysłane. Ponów przekazanie — ukończone pliki zostaną pominięte.\n\n"
            "Plik 3: błąd zatwierdzenia\nPlik ?: za duży");

  // complete-batch failing every time: three attempts with waits, then its error is reported.
  auto more = make_files(3);
  service.server.route("POST", "/api/integration/orders/42/files/complete-batch",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  sleeps.clear();
  // Only plik2.nc is new to the service. The first two were marked as held by the earlier
  // completion, so they would have left nothing to finalise.
  const std::string m = upload_message_of([&] { client.upload_files(42, {more[2]}); });
  EXPECT_EQ(m.substr(m.find("\n\n") + 2), "Serwer Produkcji: ");
  EXPECT_EQ(sleeps, (std::vector<double>{0.5, 1.0}));
  // One request comes from the first upload and three from the attempts of the second, which makes
  // four.
  EXPECT_EQ(service.server.count("POST", "/api/integration/orders/42/files/complete-batch"), 4u);
}

TEST_F(Upload, IncompletePreparationStopsBeforeAnyUpload) {
  auto files = make_files(3);
  service.held.insert(crypto::sha256_file_hex(files[0].path));
  struct Case {
    std::string reply;
    std::string message;
  };
  const std::string url = service.server.url() + "/put/x";
  // The replies are a list that is too short, no list at all, an empty upload address, slots
  // without a status, a slot without an id, and an array in place of an object. The fifth is an
  // invalid reply although its first slot has no status, so the ids of the whole list are read
  // before a status is judged.
  const Case cases[] = {
      {"{\"files\": [{\"client_id\": 0, \"status\": \"unchanged\"}]}",
       "Serwer nie przygotował kompletnej listy plików do wysłania."},
      {"{}", "Serwer nie przygotował kompletnej listy plików do wysłania."},
      {"{\"files\": [{\"client_id\": 0, \"status\": \"unchanged\"}, {\"client_id\": \"1\", \"status\": \"upload\", "
       "\"upload_url\": \"\"}, {\"client_id\": 2, \"status\": \"upload\", \"upload_url\": \"" +
           url + "\"}]}",
       "Serwer nie przygotował wysyłki pliku plik1.nc."},
      {"{\"files\": [{\"client_id\": 0}, {\"client_id\": 1}, {\"client_id\": 2}]}",
       "Serwer nie przygotował wysyłki pliku plik0.nc."},
      {"{\"files\": [{\"client_id\": 0}, {\"client_id\": 1}, {\"status\": \"upload\"}]}", MSG_INVALID_REPLY},
      {"[1, 2, 3]", MSG_INVALID_REPLY},
  };
  for (const auto& c : cases) {
    service.server.route(
        "POST", "/api/integration/orders/42/files/prepare-batch",
        [&](const httplib::Request&, httplib::Response& res) { res.set_content(c.reply, "application/json"); });
    int progress_calls = 0;
    EXPECT_EQ(upload_message_of([&] {
                client.upload_files(42, files, 4, 3,
                                    [&](int, int, const std::string&, const std::string&) { ++progress_calls; });
              }),
              c.message)
        << c.reply;
    // The third case holds a complete slot for the last file, yet nothing is sent: the whole list
    // has to pass before the first PUT.
    EXPECT_EQ(service.server.count("PUT", "/put/x"), 0u);
  }

  // A missing file stops the call before the service hears of it.
  fsys::remove(files[1].path);
  // All files are described before the prepare request, so one missing file means that the service
  // sees no request.
  const std::size_t before = service.server.requests().size();
  EXPECT_EQ(upload_message_of([&] { client.upload_files(42, files); }),
            "Nie znaleziono pliku: " + files[1].path.string());
  EXPECT_EQ(service.server.requests().size(), before);
}

TEST_F(Upload, PoolsUseAtMostFourThreads) {
  auto files = make_files(20);
  service.put_delay_ms = 30;
  // Ten workers are asked for, but the service must not see more than four PUTs at once. The delay
  // makes the uploads overlap, so at least two are seen together.
  client.upload_files(42, files, 10);
  EXPECT_LE(service.max_in_flight.load(), 4);
  EXPECT_GE(service.max_in_flight.load(), 2);
  service.max_in_flight = 0;
  service.held.clear();
  // New contents give new digests, so the second round uploads again instead of skipping, and with
  // one worker the PUTs follow one another.
  for (auto& f : files) write_text(f.path, "nowa " + f.path.string());
  client.upload_files(42, files, 1);
  EXPECT_EQ(service.max_in_flight.load(), 1);
}

}  // namespace
}  // namespace zv::production
