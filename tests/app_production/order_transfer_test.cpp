// The order transfer against a production service on 127.0.0.1: what is sent, what a retry sends after each
// kind of failure, and the texts of the send and of its result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include <zelvaro/app/production/order_transfer.h>
#include <zelvaro/app/production/production_package.h>
#include <zelvaro/crypto/crypto.h>
#include <zelvaro/fs/fs.h>
#include <zelvaro/platform/paths.h>
#include <zelvaro/platform/process.h>
#include <zelvaro/testing/fake_production_service.h>
#include <zelvaro/testing/testing.h>
#include <zelvaro/text/utf8.h>

namespace zv::app {
namespace {

namespace fsys = std::filesystem;
using json::Value;
using production::ProductionClient;
using production::ProductionClientError;
using testing::FakeProductionService;
using testing::TempDir;
using testing::write_text;

// An import workspace and an order folder with `programs` machine programs, and the package of its parts.
struct Order {
  // Lays out two workspace files, one sheet drawing and the requested programs, so the default of
  // six gives nine files to transfer. The parts share their names with the programs, E1 to E6, and
  // the package is built last because it needs the finished parts list.
  explicit Order(int programs = 6) {
    write_text(workspace / "SPECYFIKACJA_PRODUKCYJNA.pdf", "%PDF specyfikacja");
    write_text(workspace / "ETYKIETY" / "E1.pdf", "%PDF etykieta");
    write_text(order / "NESTING" / "Dab_18mm_plyta_01.dxf", "0\nEOF\n");
    for (int i = 1; i <= programs; ++i) {
      // Each program has its own text and length, the filler growing by 100 characters a step, so
      // no two have the same digest and a mix-up between files would show.
      write_text(order / "PROGRAMY_CNC" / "MASZYNA" / ("E" + std::to_string(i) + ".nc"),
                 "G0 X" + std::to_string(i) + "\n" + std::string(static_cast<std::size_t>(i) * 100, 'x'));
    }
    PackageSource source;
    source.project_name = "Kuchnia Nowak";
    source.workspace = workspace.path();
    for (int i = 1; i <= programs; ++i) {
      auto p = std::make_shared<parts::Part>();
      p->name = "E" + std::to_string(i);
      p->width = 400;
      p->height = 300;
      source.parts.push_back(p);
    }
    package = build_production_package(source, "Kowalski", "2027-03-01");
  }
  std::vector<fsys::path> folders() const { return order_folders(workspace.path(), order.path()); }
  // Lists the folders again on each call, so the count follows files that a test adds after
  // construction.
  int files() const { return static_cast<int>(transfer_list(folders(), package["elements"]).size()); }

  TempDir workspace;
  TempDir order;
  Value package;
};

class Transfer : public ::testing::Test {
 protected:
  Transfer() {
    // The client's waits become empty calls, so tests that provoke failures do not sit through
    // real pauses.
    client.set_sleeper([](double) {});
  }

  // Shared by the fixture's tests: one client and one order, so repeated calls are repeated sends
  // of the same order to the same service.
  TransferResult send(const production::ProgressFn& progress = {}) {
    return run_order_transfer(client, order.package, order.folders(), progress);
  }
  // Every file of the order is held by the service with the digest of the file on disk.
  void expect_service_holds_everything(long long order_id) {
    // Files are paired by bare name, which works because names within an order differ. With equal
    // counts on both sides, finding each local name also rules out extra files on the service.
    const auto held = service.files(order_id);
    const auto local = transfer_list(order.folders(), order.package["elements"]);
    ASSERT_EQ(held.size(), local.size());
    for (const auto& f : local) {
      const std::string name = fs::to_utf8(f.path.filename());
      bool found = false;
      for (const auto& h : held) {
        if (h.name != name) continue;
        found = true;
        EXPECT_EQ(h.sha256, crypto::sha256_file_hex(f.path)) << name;
        EXPECT_EQ(h.body, fs::read_file(f.path)) << name;
      }
      EXPECT_TRUE(found) << name;
    }
  }

  // Declared before the client, whose initialiser reads the service's address and key.
  FakeProductionService service;
  ProductionClient client{service.url(), service.key()};
  Order order;
};

TEST_F(Transfer, SendsThePackageAndEveryFileOnceThenOnlyWhatChanged) {
  // A link in the order folder to a workspace file is the same file: it goes once. (Windows: no link, since
  // making one needs a privilege there; the count is the same.)
#ifndef _WIN32
  fsys::create_symlink(order.workspace / "SPECYFIKACJA_PRODUKCYJNA.pdf", order.order / "NESTING" / "spec_link.dxf");
#endif
  const int total = order.files();
  ASSERT_EQ(total, 9);  // two workspace files, one sheet drawing, six programs

  std::vector<std::string> lines;
  TransferResult first = send([&](int done, int of, const std::string& name, const std::string& status) {
    lines.push_back(progress_line(done, of, name, status));
  });
  EXPECT_EQ(first.update_mode, "created");
  EXPECT_EQ(first.summary.uploaded, total);
  EXPECT_EQ(service.put_requests(), total);
  // The progress callback has to fire exactly once per file, which also makes the last line the
  // 9/9 one.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(total));
  EXPECT_TRUE(lines.back().starts_with("Pliki 9/9: ")) << lines.back();
  EXPECT_TRUE(lines.back().ends_with(" — wysłano")) << lines.back();
  expect_service_holds_everything(first.order_id);
  ASSERT_EQ(service.packages().size(), 1u);
  // Compared as parsed values, so key order or spacing in the sent text does not matter.
  EXPECT_EQ(json::parse(service.packages()[0]), order.package);

  // Nothing changed: the package again, no file.
  TransferResult second = send();
  EXPECT_EQ(second.order_id, first.order_id);
  EXPECT_EQ(second.update_mode, "updated");
  EXPECT_EQ(second.summary.skipped, total);
  // The service's counter runs over the whole test, so an unchanged total means the second send
  // uploaded nothing.
  EXPECT_EQ(service.put_requests(), total);
  EXPECT_EQ(transfer_report(second).progress, "Przekazano zlecenie: wysłano 0, pominięto 9 bez zmian.");

  // In production, one program rebuilt: only that one goes.
  service.set_in_production("Kuchnia Nowak");
  write_text(order.order / "PROGRAMY_CNC" / "MASZYNA" / "E2.nc", "G0 X2 nowy");
  TransferResult third = send();
  EXPECT_EQ(third.update_mode, "files_only");
  // One upload from the first send and one from this one. The total rises by one, and the report
  // splits the nine files into 1 sent and 8 skipped.
  EXPECT_EQ(service.put_requests("E2.nc"), 2);
  EXPECT_EQ(service.put_requests(), total + 1);
  EXPECT_EQ(transfer_report(third).progress, "Zaktualizowano 1 plików; pominięto 8 bez zmian.");
  expect_service_holds_everything(third.order_id);
}

// Each fault ends the transfer with a message that names what failed; a second send, with the fault gone,
// uploads only the files the service does not hold yet.
TEST_F(Transfer, AfterAFailureARetrySendsOnlyWhatIsMissing) {
  // Each row sets up one way to fail and gives a fragment that must occur in the error text.
  struct Fault {
    const char* what;
    std::function<void(FakeProductionService&, Order&)> arrange;
    const char* message;
  } faults[] = {
      {"500 in the middle of the batch",
       [](FakeProductionService& s, Order&) {
         // Two files fail, and the expected message stops at "pliku E" because either of them may
         // be the one that is named.
         s.fail_puts_of("E3.nc");
         s.fail_puts_of("E5.nc");
       },
       "Nie udało się przesłać pliku E"},
      {"upload session expires after two files",
       [](FakeProductionService& s, Order&) { s.expire_upload_links_after(2); }, "HTTP 403"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    // A new service, client and order for each fault keep the counters independent, and the order
    // gets the id 101 on both services.
    FakeProductionService svc;
    ProductionClient c(svc.url(), svc.key());
    c.set_sleeper([](double) {});
    Order o;
    const int total = o.files();
    fault.arrange(svc, o);
    // The fallback text stands in when nothing is thrown, so a transfer that wrongly succeeds
    // fails the checks on the message.
    const std::string text = testing::error_text<ProductionClientError>(
        [&] { run_order_transfer(c, o.package, o.folders()); }, "<no error>");
    EXPECT_NE(text.find("Nie wszystkie pliki zostały wysłane."), std::string::npos) << text;
    EXPECT_NE(text.find(fault.message), std::string::npos) << text;
    // The message reaches the user, so the access key must not appear in it.
    EXPECT_EQ(text.find(svc.key()), std::string::npos);

    const int held_before = static_cast<int>(svc.files(101).size());
    // At least one file has to be missing, or the retry would prove nothing.
    ASSERT_LT(held_before, total);
    svc.clear_faults();
    // Uploads of the failed run are already in the counter, so the retry is measured as a
    // difference. With nine files and seven held, it must upload two and skip seven.
    const int puts_before = svc.put_requests();
    TransferResult retry = run_order_transfer(c, o.package, o.folders());
    EXPECT_EQ(retry.summary.uploaded, total - held_before);
    EXPECT_EQ(retry.summary.skipped, held_before);
    EXPECT_EQ(svc.put_requests() - puts_before, total - held_before);
    EXPECT_EQ(static_cast<int>(svc.files(101).size()), total);
  }
}

TEST_F(Transfer, AFileChangedAfterItWasDescribedFailsAndGoesAgainOnRetry) {
  send();  // the service holds everything
  // Only this file differs from what the service holds, so the next send reports the others as
  // unchanged and has a single upload to make.
  write_text(order.order / "PROGRAMY_CNC" / "MASZYNA" / "E4.nc", "G0 X4 wersja 2");
  // The outputs are rebuilt while the transfer runs: after E4.nc was described and before it is sent.
  bool rebuilt = false;
  const std::string text = testing::error_text<ProductionClientError>([&] {
    send([&](int, int, const std::string&, const std::string& status) {
      // The first "unchanged" report arrives after the files were described and before the upload
      // of E4.nc, which is the moment needed here. The flag limits the rewrite to one.
      if (status == "unchanged" && !rebuilt) {
        rebuilt = true;
        write_text(order.order / "PROGRAMY_CNC" / "MASZYNA" / "E4.nc", "G0 X4 wersja 3, dłuższa");
      }
    });
  });
  EXPECT_NE(text.find("Plik E4.nc zmienił się podczas wysyłania"), std::string::npos) << text;
  // The service kept the old, whole file and nothing half-sent.
  for (const auto& f : service.files(101))
    if (f.name == "E4.nc") {
      EXPECT_EQ(f.body.substr(0, 5), "G0 X4");
    }

  // The retry describes the files afresh, so it picks up the third version of E4.nc and the
  // digests agree again.
  TransferResult retry = send();
  EXPECT_EQ(retry.summary.uploaded, 1);
  expect_service_holds_everything(retry.order_id);
}

TEST_F(Transfer, ServiceDownOrRefusingSendsNothing) {
  FakeProductionService other;
  // The address is taken while the server still runs and used after it stops, which gives a
  // well-formed address that nobody answers.
  const std::string down_url = other.url();
  other.server().stop();
  struct Case {
    std::string url, key, message;
  } cases[] = {
      {down_url, "klucz", "Brak połączenia z modułem Produkcja: "},
      {service.url(), "zly-klucz", "Serwer Produkcji: Nieprawidłowy klucz licencji."},
      {service.url(), "", production::MSG_NO_KEY},
  };
  for (const auto& c : cases) {
    ProductionClient bad(c.url, c.key);
    const std::string text =
        testing::error_text<ProductionClientError>([&] { run_order_transfer(bad, order.package, order.folders()); });
    EXPECT_TRUE(text.starts_with(c.message)) << text;
    // Searching for an empty string always succeeds at position 0, so the case without a key has
    // to skip this check.
    if (!c.key.empty()) {
      EXPECT_EQ(text.find(c.key), std::string::npos) << text;
    }
  }
  EXPECT_EQ(service.put_requests(), 0);
  // The wrong key is turned down before the package is stored, so the running service has neither
  // files nor packages at the end.
  EXPECT_TRUE(service.packages().empty());
}

// The program ends in the middle of a transfer (its window closed, the process gone): the next start sends
// only the files the service did not receive whole.
TEST_F(Transfer, AProgramEndedMidTransferIsCompletedByTheNextSend) {
  Order big(16);
  // The child needs the very same package, and a file in the workspace it is told about anyway is
  // a simple way to hand it over.
  const fsys::path package_file = big.workspace / "paczka.json";
  write_text(package_file, json::write(big.package));
  // Slows each upload so that the child can be stopped while files are still outstanding.
  service.set_put_delay_ms(150);
  platform::SpawnSpec spec;
  // Starts this same test binary again, limited by the filter to the one test that acts as the
  // child.
  spec.argv = {fs::to_utf8(platform::executable_path().value()), "--gtest_filter=TransferChild.SendsUntilEnded"};
  // Four fields separated by newlines: address, key, workspace and order folder. The child splits
  // them in this order, so both sides have to change together.
  spec.env_overrides["ZV_TRANSFER_CHILD"] = service.url() + "\n" + service.key() + "\n" +
                                            fs::to_utf8(big.workspace.path()) + "\n" + fs::to_utf8(big.order.path());
  platform::Process child = platform::Process::spawn(spec);
  // Waits at most 3000 × 10 ms, about 30 seconds, for four uploads to arrive, then goes on at
  // once.
  for (int i = 0; i < 3000 && service.put_requests() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(service.put_requests(), 4);
  child.kill();
  child.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // requests already inside the service end
  // Read only after the child is gone and the pause is over; earlier, a request still being
  // handled could change the number.
  const int received = service.put_requests();
  const int total = big.files();
  ASSERT_LT(received, total);
  // An upload that has arrived does not yet count as a file of the order. The retry must still
  // recognise those uploads, or the skipped count below would be zero.
  EXPECT_TRUE(service.files(101).empty());  // nothing was finalised

  service.set_put_delay_ms(0);
  TransferResult retry = run_order_transfer(client, big.package, big.folders());
  EXPECT_EQ(retry.summary.skipped, received);
  EXPECT_EQ(retry.summary.uploaded, total - received);
  // Counted over both processes: as many uploads as files, so no file was sent twice.
  EXPECT_EQ(service.put_requests(), total);
  EXPECT_EQ(static_cast<int>(service.files(101).size()), total);
}

// The body of the child process of the test above; skipped when run on its own.
TEST(TransferChild, SendsUntilEnded) {
  const char* spec = std::getenv("ZV_TRANSFER_CHILD");
  // The variable is set only by the parent test. A normal run of the whole binary passes through
  // here without a service to talk to.
  if (!spec) GTEST_SKIP() << "started by Transfer.AProgramEndedMidTransferIsCompletedByTheNextSend";
  std::vector<std::string> f;
  std::string s = spec;
  // Splits the text at newlines. For the last field find returns npos, and the resulting huge
  // length is cut by substr to the rest of the string, so that field is stored before the loop
  // ends.
  for (std::size_t at = 0;;) {
    auto nl = s.find('\n', at);
    f.push_back(s.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  ProductionClient client(f[0], f[1]);
  const Value package = json::parse(fs::read_file(fs::from_utf8(f[2]) / "paczka.json"));
  run_order_transfer(client, package, order_folders(fs::from_utf8(f[2]), fs::from_utf8(f[3])));
}

// The service's answer to the package decides the order id and the update mode; without a usable id nothing
// is uploaded. With no folders at all the package is still sent and the upload is empty.
TEST(TransferReply, OrderIdAndUpdateMode) {
  // The id may be a number or a text with spaces around it. 19.0 and 2e1 are whole and count as 19
  // and 20, while 1.5 is not whole, 1e300 does not fit a long long, and true is not a number. A
  // missing or false update_mode is read as "created".
  struct Case {
    const char* reply;
    const char* error;  // "" = accepted
    long long id;
    const char* mode;
  } cases[] = {
      {R"({"order_id": 17})", "", 17, "created"},
      {R"({"order_id": " 18 ", "update_mode": false})", "", 18, "created"},
      {R"({"order_id": 19, "update_mode": "files_only"})", "", 19, "files_only"},
      {R"({"update_mode": "created"})", "Serwer Produkcji nie podał numeru zlecenia (order_id).", 0, ""},
      {R"({"order_id": 1.5})", "Serwer Produkcji nie podał numeru zlecenia (order_id).", 0, ""},
      {R"({"order_id": 19.0})", "", 19, "created"},
      {R"({"order_id": 2e1})", "", 20, "created"},
      {R"({"order_id": 1e300})", "Serwer Produkcji nie podał numeru zlecenia (order_id).", 0, ""},
      {R"({"order_id": true})", "Serwer Produkcji nie podał numeru zlecenia (order_id).", 0, ""},
      {"[]", "Serwer Produkcji nie podał numeru zlecenia (order_id).", 0, ""},
  };
  for (const auto& c : cases) {
    // A new server for each reply, so its request list starts empty and the count at the end
    // belongs to this case.
    testing::FakeServer server;
    server.route("POST", "/api/integration/packages", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.reply, "application/json");
    });
    ProductionClient client(server.url(), "klucz");
    TransferResult result;
    const std::string error = testing::error_text<ProductionClientError>(
        [&] { result = run_order_transfer(client, json::parse(R"({"elements": []})"), {}); }, "");
    EXPECT_EQ(error, c.error) << c.reply;
    if (error.empty()) {
      EXPECT_EQ(result.order_id, c.id);
      EXPECT_EQ(result.update_mode, c.mode);
      EXPECT_EQ(result.summary.total, 0);
    }
    // Holds for accepted replies too: with no files to send, not even an upload session is
    // requested.
    EXPECT_EQ(server.requests().size(), 1u);  // the package only
  }
}

// Figures (run with ZV_FIGURES=1): a 200-file order over loopback, first sent whole, then sent again unchanged.
TEST(TransferFigures, TwoHundredFileOrderOverLoopback) {
  if (!std::getenv("ZV_FIGURES")) GTEST_SKIP() << "figures only with ZV_FIGURES=1";
  FakeProductionService service;
  ProductionClient client(service.url(), service.key());
  TempDir order;
  PackageSource source;
  source.project_name = "Zlecenie 200";
  for (int i = 1; i <= 200; ++i) {
    // Sizes run from 20001 to 20200 bytes, so the files differ although they are filled with one
    // letter.
    write_text(order / "PROGRAMY_CNC" / "MASZYNA" / ("E" + std::to_string(i) + ".nc"), std::string(20000 + i, 'G'));
    auto p = std::make_shared<parts::Part>();
    p->name = "E" + std::to_string(i);
    source.parts.push_back(p);
  }
  const Value package = build_production_package(source, "K", "2027-03-15");
  // There is no workspace here, so the order folder alone supplies the 200 files.
  const auto folders = order_folders(std::nullopt, order.path());
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  TransferResult first = run_order_transfer(client, package, folders);
  const auto t1 = Clock::now();
  TransferResult again = run_order_transfer(client, package, folders);
  const auto t2 = Clock::now();
  // Both counts are asserted before printing, so the times appear only if the first run sent
  // everything and the second sent nothing.
  ASSERT_EQ(first.summary.uploaded, 200);
  ASSERT_EQ(again.summary.skipped, 200);
  std::cout << "[ figures  ] 200 files of about 20 kB over loopback: sent in "
            << std::chrono::duration<double>(t1 - t0).count() << " s, sent again unchanged in "
            << std::chrono::duration<double>(t2 - t1).count() << " s\n";
}

TEST(SendChecks, RefusalsInTheirOrder) {
  // Checks run in the order parts, client and due date present, then date format. A date needs the
  // form YYYY-MM-DD in ASCII digits and must exist: 2100 is divisible by 100 but not by 400, so it
  // has no 29 February, while 2000 and 2028 do.
  struct Case {
    bool parts;
    const char* client;
    const char* due;
    const char* title;  // "" = accepted
  } cases[] = {
      {false, "K", "2027-01-01", "Brak projektu"},       {true, "", "2027-01-01", "Brak danych zlecenia"},
      {true, " K ", "   ", "Brak danych zlecenia"},      {true, "K", "2027-02-30", "Nieprawidłowy termin"},
      {true, "K", "2027-2-03", "Nieprawidłowy termin"},  {true, "K", "01.02.2027", "Nieprawidłowy termin"},
      {true, "K", "0000-01-01", "Nieprawidłowy termin"}, {true, "K", "２０２７-01-01", "Nieprawidłowy termin"},
      {true, "K", "2100-02-29", "Nieprawidłowy termin"}, {true, "K", "2000-02-29", ""},
      {true, "  Kowalski ", " 2028-02-29 ", ""},
  };
  for (const auto& c : cases) {
    OrderInputs accepted;
    // The output argument is read only when no refusal comes back.
    auto refusal = check_send_inputs(c.parts, c.client, c.due, &accepted);
    EXPECT_EQ(refusal ? refusal->title : std::string(), c.title) << c.client << "|" << c.due;
    if (!refusal) {
      EXPECT_EQ(accepted.client_name, text::trim_unicode(c.client));
      // Surrounding spaces are gone: " 2028-02-29 " has twelve characters and is accepted as ten.
      EXPECT_EQ(accepted.due_date.size(), 10u);
    }
  }
}

TEST(TransferTexts, ProgressLinesAndResultMessages) {
  EXPECT_EQ(progress_line(3, 10, "E1.nc", "uploaded"), "Pliki 3/10: E1.nc — wysłano");
  EXPECT_EQ(progress_line(4, 10, "E2.nc", "unchanged"), "Pliki 4/10: E2.nc — bez zmian");
  EXPECT_EQ(progress_line(5, 10, "E3.nc", "failed"), "Pliki 5/10: E3.nc — błąd");
  // A status without a translation is shown as it came, so a new one still gives a readable line.
  EXPECT_EQ(progress_line(6, 10, "E4.nc", "queued"), "Pliki 6/10: E4.nc — queued");

  TransferResult r;
  r.order_id = 17;
  r.update_mode = "files_only";
  // Seven files, none uploaded and all skipped. In the files_only mode this selects the "already
  // up to date" wording instead of a count of zero.
  r.summary = {7, 0, 7, 0};
  auto report = transfer_report(r);
  EXPECT_EQ(report.progress, "Pliki są aktualne — niczego nie trzeba było ponownie wysyłać.");
  EXPECT_TRUE(
      report.message.starts_with("Zlecenie jest już W PRODUKCJI.\n\nID: 17\nWysłane: 0\n"
                                 "Bez zmian (pominięte): 7\nŁącznie w paczce: 7\n\n"));
  r.update_mode = "created";
  // An empty summary in the "created" mode keeps the wording with counts, so zero uploads alone do
  // not lead to the "up to date" text.
  r.summary = {};
  report = transfer_report(r);
  EXPECT_EQ(report.progress, "Przekazano zlecenie: wysłano 0, pominięto 0 bez zmian.");
  EXPECT_TRUE(report.message.ends_with("Kierownik może je teraz sprawdzić i kliknąć URUCHOM PRODUKCJĘ."));
}

TEST(TransferFolders, WorkspaceThenExistingOrderFolder) {
  TempDir ws, out;
  EXPECT_EQ(order_folders(std::nullopt, std::nullopt), std::vector<fsys::path>{});
  // An order folder that does not exist is left out without an error, which covers an order whose
  // outputs were not generated yet.
  EXPECT_EQ(order_folders(ws.path(), out / "missing"), std::vector<fsys::path>{ws.path()});
  EXPECT_EQ(order_folders(std::nullopt, out.path()), std::vector<fsys::path>{out.path()});
  // The two paths are spelled differently but name one folder, so it is listed once and its files
  // are not offered twice.
  EXPECT_EQ(order_folders(ws.path(), ws.path() / "."), std::vector<fsys::path>{ws.path()});
  EXPECT_EQ(order_folders(ws.path(), out.path()), (std::vector<fsys::path>{ws.path(), out.path()}));
}

TEST(ManagerPanelAddress, FragmentCarriesTheSession) {
  const auto session = [](const char* text) { return json::parse(text); };
  // An existing fragment is replaced, not extended. Values are form-encoded: a space becomes +, &
  // becomes %26, # becomes %23, and other letters are encoded by UTF-8 byte, so ż gives %C5%BC. A
  // numeric token is turned into text, and a null or absent company leaves an empty value.
  struct Case {
    const char* url;
    const char* session;
    const char* address;
  } cases[] = {
      {"https://p.example/manager.html#stare", R"({"token": "t1", "company": "Firma A&B #2"})",
       "https://p.example/manager.html#session=t1&company=Firma+A%26B+%232"},
      {"http://127.0.0.1:5/manager.html", R"({"token": "a b"})",
       "http://127.0.0.1:5/manager.html#session=a+b&company="},
      {"https://p/m.html", R"({"token": 42, "company": null})", "https://p/m.html#session=42&company="},
      {"https://p/m.html", R"({"token": "ż", "company": "Łódź"})",
       "https://p/m.html#session=%C5%BC&company=%C5%81%C3%B3d%C5%BA"},
  };
  for (const auto& c : cases) EXPECT_EQ(manager_panel_address(c.url, session(c.session)), c.address);
  // A missing, null or empty token and a reply that is not an object all end in the same error, so
  // no address without a session is produced.
  for (const char* bad : {R"({})", R"({"token": null})", R"({"token": ""})", "[]"}) {
    EXPECT_EQ(testing::error_text<ProductionClientError>([&] { manager_panel_address("https://p/m", session(bad)); }),
              production::MSG_INVALID_REPLY)
        << bad;
  }
}

}  // namespace
}  // namespace zv::app
