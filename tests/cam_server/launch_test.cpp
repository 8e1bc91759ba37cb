// Start-up, the launch adapter and one whole job driven over real sockets.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#endif
#include <thread>

#include <future>

#include "../post/package_builder.h"
#include "server_support.h"
#include "zelvaro/cam/integration.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/files.h"
#include "zelvaro/parts/dxf_export.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/parts/nesting.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/zip/zip_reader.h"

namespace zv::cam::testing {
namespace {

namespace stdfs = std::filesystem;
using zv::testing::error_text;

// The callbacks built by launch_options hold a reference to this object and may run on the launch
// thread, so it has to outlive the start it watches. The promises carry the first result across
// threads; the atomic counters also show calls that should not have come.
struct Outcome {
  std::promise<std::string> ready;
  std::promise<std::string> error;
  std::atomic<int> ready_calls{0};
  std::atomic<int> error_calls{0};
};

CamLaunchOptions launch_options(const stdfs::path& data, Outcome& out, const FakeEngine& fake) {
  CamLaunchOptions o;
  o.data_dir = data;
  o.engine = fake.engine();
  o.static_dir = source_static_dir();
  o.on_ready = [&out](const std::string& url) {
    // The counter returns its old value, so the promise is filled on the first call alone. A
    // second set_value would throw std::future_error inside the callback and hide the extra call,
    // which the counter records instead.
    if (out.ready_calls++ == 0) out.ready.set_value(url);
  };
  o.on_error = [&out](std::exception_ptr e) {
    std::string text;
    // An exception_ptr gives access to its exception by rethrowing it. Here it is turned into
    // plain text, so a test can compare the message on its own thread.
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = ex.what();
    }
    if (out.error_calls++ == 0) out.error.set_value(text);
  };
  return o;
}

int port_of(const std::string& url) {
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_EQ(url.back(), '/');
  return std::stoi(url.substr(17, url.size() - 18));
}

// A plain read carries neither Origin nor token. Where nobody listens any more, the tests expect
// status 0 from this call, not an exception.
HttpReply get(int port, const std::string& target) {
  return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

// Sends what a page served from this port would send: its own Origin and the token read from
// /api/state. Content-Length counts the bytes of the dumped text, so Polish letters in a body
// count as the several UTF-8 bytes they take.
HttpReply post(int port, const std::string& token, const std::string& target, const Value& body) {
  const std::string text = body.dump();
  const std::string p = std::to_string(port);
  return raw_exchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                                "\r\nOrigin: http://127.0.0.1:" + p + "\r\nX-Zelvaro-CSRF: " + token +
                                "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
}

// googletest builds a new fixture for each test, so data folders of one test are not seen by the
// next. Locals of a test body are destroyed before these members.
class CamLaunch : public ::testing::Test {
 protected:
  zv::testing::TempDir temp;
  FakeEngine fake;
};

TEST_F(CamLaunch, WithoutDrawingsTheStoreProjectIsServed) {
  Outcome out;
  auto thread = open_cam_from_zelvaro({}, launch_options(temp / "data", out, fake));
  EXPECT_EQ(thread->name(), "Zelvaro-CAM");
  // Asking for the future after the start is no race: the promise keeps a value set earlier. The
  // time limit turns a start that hangs into a failed test rather than a blocked run.
  auto ready = out.ready.get_future();
  ASSERT_EQ(ready.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const int port = port_of(ready.get());
  const Value state = get(port, "/api/state").json();
  EXPECT_EQ(state["project"]["name"], "Nowy projekt CAM");
  EXPECT_EQ(state["project"]["revision"], 0);
  EXPECT_EQ(out.error_calls, 0);
  // The launch thread is also the serving one: it goes on after on_ready has returned.
  EXPECT_FALSE(thread->finished());
}

TEST_F(CamLaunch, AFailingStartReachesOnErrorAndNoServerListens) {
  Outcome out;
  auto thread = open_cam_from_zelvaro({temp / "brak.dxf"}, launch_options(temp / "data", out, fake));
  auto error = out.error.get_future();
  ASSERT_EQ(error.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The message names just the file, not the folder it was looked for in.
  EXPECT_EQ(error.get(), "Brak pliku płyty DXF: brak.dxf");
  // Waiting for the thread to end comes before the counter is read, so a late on_ready call could
  // not slip in after the check.
  EXPECT_TRUE(thread->wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(out.ready_calls, 0);

  // Without on_error the failure is dropped and the thread ends.
  CamLaunchOptions silent = launch_options(temp / "data", out, fake);
  silent.on_error = nullptr;
  EXPECT_TRUE(open_cam_from_zelvaro({temp / "brak.dxf"}, silent)->wait_for(std::chrono::seconds(10)));

  // A failing on_ready reaches on_error, and the bound socket is closed again.
  Outcome late;
  CamLaunchOptions failing = launch_options(temp / "data", late, fake);
  std::promise<int> port_seen;
  // The port is handed over before the throw, because this is the last moment the test can learn
  // which port was bound. The connection attempt at the end then probes that very port.
  failing.on_ready = [&](const std::string& url) {
    port_seen.set_value(port_of(url));
    throw std::runtime_error("okno zamknięte");
  };
  auto late_thread = open_cam_from_zelvaro({}, failing);
  auto late_error = late.error.get_future();
  ASSERT_EQ(late_error.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(late_error.get(), "okno zamknięte");
  EXPECT_TRUE(late_thread->wait_for(std::chrono::seconds(10)));
  EXPECT_FALSE(connect_local(port_seen.get_future().get()).valid());
}

TEST_F(CamLaunch, EachStartHasItsOwnPortAndTokenAndEndsTheStartBefore) {
  Outcome a, b, c;
  auto first = open_cam_from_zelvaro({}, launch_options(temp / "a", a, fake));
  const int pa = port_of(a.ready.get_future().get());
  const std::string ta = get(pa, "/api/state").json()["csrf"];

  // A new start in this program, over another data folder, ends the earlier server.
  auto second = open_cam_from_zelvaro({}, launch_options(temp / "b", b, fake));
  const int pb = port_of(b.ready.get_future().get());
  // The second start being ready does not by itself say that the first thread has returned, so the
  // test waits for it before it probes the old port and the old folder.
  EXPECT_TRUE(first->wait_for(std::chrono::seconds(60)));
  EXPECT_NE(pa, pb);
  const std::string tb = get(pb, "/api/state").json()["csrf"];
  EXPECT_NE(ta, tb);
  // The same request is sent twice and differs in the token alone: 403 with the first server's
  // token and 200 with the server's own. So the refusal is down to the token, not to the route or
  // the body.
  EXPECT_EQ(post(pb, ta, "/api/export-project", Value::object()).status, 403);
  EXPECT_EQ(post(pb, tb, "/api/export-project", Value::object()).status, 200);
  EXPECT_EQ(get(pa, "/api/health").status, 0);
  EXPECT_TRUE(zv::platform::try_lock_folder(temp / "a").valid()) << "the ended server let its folder go";

  // And over the same data folder.
  auto third = open_cam_from_zelvaro({}, launch_options(temp / "b", c, fake));
  // A held data folder refuses a start, as a later test shows. For the third start to become ready
  // over the same folder, the second server must have let it go first.
  const int pc = port_of(c.ready.get_future().get());
  EXPECT_TRUE(second->wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(get(pb, "/api/health").status, 0);
  EXPECT_EQ(get(pc, "/api/health").status, 200);
  EXPECT_FALSE(third->finished());
}

// The operator left the folder window of the running CAM page open and starts CAM again: the new start
// closes that window (ends its process) instead of waiting for it, and the earlier server lets its data
// folder go.
TEST_F(CamLaunch, ANewStartClosesTheEarlierServersFolderWindow) {
#ifdef _WIN32
  ZV_LINUX_ONLY("the folder window stands in as a POSIX shell script, ended by its process id");
#else
  const stdfs::path pid_file = temp / "dialog.pid";
  const stdfs::path dialog = temp / "dialog.sh";
  // The process id is written to a temporary name and then renamed, so once the file exists it is
  // complete and the polling loop cannot read a half-written number. With exec, sleep takes over
  // the shell's process and keeps its id, so the recorded id is that of the process that stays
  // open.
  zv::testing::write_text(dialog, "#!/bin/sh\necho $$ > '" + pid_file.string() + ".tmp'\nmv '" + pid_file.string() +
                                      ".tmp' '" + pid_file.string() + "'\nexec sleep 600\n");
  stdfs::permissions(dialog, stdfs::perms::owner_all);
  Outcome a, b;
  CamLaunchOptions with_dialog = launch_options(temp / "a", a, fake);
  with_dialog.folder_chooser = server::folder_dialog_chooser(dialog);
  auto first = open_cam_from_zelvaro({}, with_dialog);
  const int pa = port_of(a.ready.get_future().get());
  const std::string ta = get(pa, "/api/state").json()["csrf"];

  HttpReply choice;
  // The request is not answered while the window is open, so it needs a thread of its own. It
  // writes choice, which is read only after the join.
  std::thread asking([&] { choice = post(pa, ta, "/api/select-output-directory", Value::object()); });
  // Polls for up to 6000 × 10 ms, that is one minute, for the script to report itself.
  for (int i = 0; i < 6000 && !stdfs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(stdfs::exists(pid_file)) << "the folder window did not open";
  const pid_t window = std::stoi(zv::testing::read_text(pid_file));

  auto second = open_cam_from_zelvaro({}, launch_options(temp / "b", b, fake));
  auto ready = b.ready.get_future();
  // The window would stay for ten minutes: the new start is ready long before.
  const bool started = ready.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  // Without this the request would stay unanswered until sleep ends, and the join below would wait
  // with it.
  if (!started) ::kill(window, SIGKILL);  // let the test end
  // Joined before the ASSERT that follows: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  asking.join();
  ASSERT_TRUE(started);
  EXPECT_TRUE(first->wait_for(std::chrono::seconds(60)));
  // Signal 0 delivers nothing and just asks whether the process exists. An ended child that nobody
  // has waited for would still count as existing, so -1 also shows that it was reaped.
  EXPECT_EQ(::kill(window, 0), -1) << "the folder window's process has ended";
  EXPECT_EQ(choice.status, 400);
  EXPECT_EQ(choice.json()["error"].get<std::string>().rfind("Nie udało się otworzyć wyboru folderu: ", 0), 0u);
  EXPECT_TRUE(zv::platform::try_lock_folder(temp / "a").valid());
  EXPECT_EQ(get(port_of(ready.get()), "/api/health").status, 200);
#endif
}

// A stopped server lets its data folder go at once, while its object still exists.
TEST_F(CamLaunch, AStoppedServerLetsItsDataFolderGo) {
  server::ServeOptions options;
  options.data_dir = temp / "data";
  options.engine = fake.engine();
  options.static_dir = source_static_dir();
  server::CamServer srv(options);
  // run() blocks while it serves, hence the thread. Nothing here waits for it to have begun, so
  // stop() may come first; the unserved server below covers that order on its own.
  std::thread loop([&] { srv.run(); });
  EXPECT_FALSE(zv::platform::try_lock_folder(temp / "data").valid()) << "held while it serves";
  srv.stop();
  loop.join();
  EXPECT_TRUE(srv.stopped());
  EXPECT_TRUE(zv::platform::try_lock_folder(temp / "data").valid()) << "let go when it stopped";

  // A server stopped before it served lets go too.
  server::CamServer unserved(options);
  // The lock is already taken here although run() has not been called: the constructor takes the
  // folder.
  EXPECT_FALSE(zv::platform::try_lock_folder(temp / "data").valid());
  unserved.stop();
  // After stop(), run() has to return instead of serving; otherwise the test would hang on this
  // line.
  unserved.run();
  EXPECT_TRUE(zv::platform::try_lock_folder(temp / "data").valid());
}

// Another process that holds the data folder (here a lock taken the way it takes it) keeps the start from
// reading or writing anything there; once it lets go, the folder opens.
TEST_F(CamLaunch, AFolderHeldByAnotherProcessRefusesTheStart) {
  { Store first(temp / "data"); }
  // Maps each path to its content, so comparing two snapshots shows a file that was added, removed
  // or changed. The map also makes the comparison independent of the order in which the directory
  // is listed.
  const auto files_of = [&] {
    std::map<std::string, std::string> out;
    for (const auto& entry : stdfs::recursive_directory_iterator(temp / "data"))
      if (entry.is_regular_file()) out[entry.path().string()] = zv::testing::read_text(entry.path());
    return out;
  };
  zv::testing::write_text(temp / "A.dxf", "0\nEOF\n");
  // Taken before the files are listed: on Windows the lock is a file of its own inside the folder.
  zv::platform::FileHandle other = zv::platform::try_lock_folder(temp / "data");
  ASSERT_TRUE(other.valid());
  const auto before = files_of();

  Outcome refused;
  auto thread = open_cam_from_zelvaro({temp / "A.dxf"}, launch_options(temp / "data", refused, fake));
  auto error = refused.error.get_future();
  ASSERT_EQ(error.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(error.get(), "Folder danych CAM jest już używany przez inny uruchomiony program Zelvaro: " +
                             zv::fs::to_utf8(stdfs::canonical(temp / "data")));
  EXPECT_TRUE(thread->wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(refused.ready_calls, 0);
  EXPECT_EQ(files_of(), before);

  other.close();
  Outcome opened;
  // The returned handle is dropped at once, and the server goes on without it, as the requests
  // below show.
  open_cam_from_zelvaro({temp / "A.dxf"}, launch_options(temp / "data", opened, fake));
  auto ready = opened.ready.get_future();
  ASSERT_EQ(ready.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Now this process holds it: another process is refused.
  EXPECT_FALSE(zv::platform::try_lock_folder(temp / "data").valid());
  EXPECT_EQ(get(port_of(ready.get()), "/api/state").json()["project"]["plates"].size(), 1u);
}

TEST_F(CamLaunch, InitialDrawingsBecomeTheNewActiveProject) {
  Store store(temp / "data");
  const Value before = store.project();
  std::vector<stdfs::path> files;
  // The second name has its ending in capitals: it is accepted too, and the plate is called "B"
  // without it.
  for (const char* name : {"A.dxf", "B.DXF"}) {
    zv::testing::write_text(temp / name, "0\nEOF\n");
    files.push_back(temp / name);
  }
  // Three bad inputs, each wrong in one way: a directory with the right ending, a regular file
  // with the wrong one, and a file whose name passes so that its content has to be refused.
  stdfs::create_directories(temp / "folder.dxf");
  zv::testing::write_text(temp / "C.txt", "x");
  zv::testing::write_text(temp / "zle.dxf", "\xff\xfe");
  const FakeEngine engine;
  // Returns the message of the refusal, or a marker when the load went through, so refusals and
  // successes are checked in the same form.
  auto refused = [&](std::vector<stdfs::path> paths, const std::string& name = "Kuchnia") {
    try {
      server::load_initial_exports(store, paths, name, engine.engine());
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("<no error>");
  };
  EXPECT_EQ(refused({}), "Przekaż 1–100 płyt DXF z Zelvaro.");
  // None of these 101 paths exists, yet the message is about the number: the count is checked
  // before the files are looked at.
  EXPECT_EQ(refused(std::vector<stdfs::path>(101, temp / "nie-istnieje.dxf")), "Przekaż 1–100 płyt DXF z Zelvaro.");
  // Two good drawings come before the bad one. The list is refused as a whole, and the comparison
  // with before further down shows that neither of them was kept.
  EXPECT_EQ(refused({files[0], files[1], temp / "folder.dxf"}), "Brak pliku płyty DXF: folder.dxf");
  EXPECT_EQ(refused({files[0], temp / "C.txt"}), "Brak pliku płyty DXF: C.txt");
  EXPECT_NE(refused({temp / "zle.dxf"}), "<no error>");
  EXPECT_EQ(refused(files, " "), "Nazwa projektu: wymagany tekst (maks. 180 znaków).");
  EXPECT_EQ(refused(files, std::string(181, 'x')), "Nazwa projektu: wymagany tekst (maks. 180 znaków).");
  EXPECT_EQ(refused(files, "Kuchnia\n"), "Nazwa projektu: niedozwolone znaki sterujące.");
  // Compared twice: the open store's project in memory, and what a newly opened store reads from
  // disk.
  EXPECT_EQ(store.project(), before);
  EXPECT_EQ(Store(temp / "data").project(), before);

  // The upper limit itself is allowed, and so is the same file given repeatedly: each mention
  // becomes a plate.
  EXPECT_EQ(refused(std::vector<stdfs::path>(100, files[0])), "<no error>");
  EXPECT_EQ(store.project()["plates"].size(), 100u);
  EXPECT_EQ(refused(files), "<no error>");
  const Value& project = store.project();
  EXPECT_EQ(project["name"], "Kuchnia");
  // Two loads succeeded, the one with 100 plates and this one, and each raised the revision by
  // one. The refused ones in between left no gap.
  EXPECT_EQ(project["revision"], before["revision"].get<long long>() + 2);
  EXPECT_EQ(project["machine_id"], before["machine_id"]);
  EXPECT_EQ(project["plates"][1]["name"], "B");
  EXPECT_EQ(Store(temp / "data").project(), project);
  EXPECT_TRUE(stdfs::exists(store.project_path(before["id"])));
}

// The whole job as the desktop drives it: hand-off of the sheets, import, edit, analysis, approval, export into
// the order folder through installed packages, and the review package.
TEST_F(CamLaunch, WholeJobOverTheApi) {
  ZV_LINUX_ONLY("machine programs need the embedded Python, which the Windows build does not carry");
  zv::testing::PackageSpec nesting;
  nesting.id = "nest-pp";
  nesting.fixture = "good.py";
  nesting.capabilities = Value::array({"cam_nesting", "edge_machining"});
  zv::testing::write_package(temp / "packages" / "nest-pp", nesting);
  post::PostprocessorManager manager(temp / "packages", std::vector<stdfs::path>{});

  // The hand-off: the sample kitchen's white parts nested and written as sheet drawings. Parts with back-panel
  // grooves are left out: the grooves run to the part's edge, which the analysis rightly refuses.
  const stdfs::path samples = zv::testing::sample_job_dir();
  std::vector<zv::parts::PartPtr> parts;
  std::vector<stdfs::path> drawings;
  for (const auto& e : stdfs::directory_iterator(samples / "BIAŁY_18"))
    if (e.path().extension() == ".dxf" && zv::testing::read_text(e.path()).find("ROWEK") == std::string::npos)
      drawings.push_back(e.path());
  // Directory order is unspecified; sorting gives the nesting the same input order on each run.
  std::sort(drawings.begin(), drawings.end());
  for (const auto& f : drawings) {
    try {
      parts.push_back(std::make_shared<zv::parts::Part>(zv::parts::parse_dxf(f)));
    } catch (const std::exception&) {
    }
  }
  const auto layout = zv::parts::nest_parts(parts, 2800, 2070, 15, 10, false, 90);
  int sheet_count = 0;
  // Sheets are numbered from 1, so the highest number is also their count. With nothing placed it
  // stays 0 and the ASSERT stops the test.
  for (const auto& p : layout.placements) sheet_count = std::max(sheet_count, p->sheet);
  ASSERT_GE(sheet_count, 1);
  std::vector<stdfs::path> sheets;
  stdfs::create_directories(temp / "handoff");
  for (int sheet = 1; sheet <= sheet_count; ++sheet)
    sheets.push_back(zv::parts::export_sheet_dxf(
        layout.placements, sheet, temp / "handoff" / ("BIAŁY_18_arkusz_" + std::to_string(sheet) + ".dxf"), 2800, 2070,
        6, 18, 16));

  const stdfs::path order = temp / "Zlecenia" / "Kuchnia";
  Outcome out;
  CamLaunchOptions options = launch_options(order / "Projekt cam", out, fake);
  // Replaces the fake set by launch_options, so the analysis and the programs below come from the
  // real engine.
  options.engine = server::default_engine();
  options.project_name = "Kuchnia Łódź";
  options.postprocessor_manager = &manager;
  options.source_project_directory = temp / "workspace";
  options.output_project_directory = order;
  open_cam_from_zelvaro(sheets, options);
  auto ready = out.ready.get_future();
  ASSERT_EQ(ready.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const int port = port_of(ready.get());

  Value state = get(port, "/api/state").json();
  const std::string token = state["csrf"];
  ASSERT_EQ(state["project"]["plates"].size(), sheets.size());
  EXPECT_EQ(state["capabilities"]["direct_project_output"], true);
  // Sends an edit with the revision of the latest known state and takes over the state from a
  // reply that carries a project. That keeps the next call from being stale. Calls that pass false
  // send no revision, and a reply that is not JSON yields a null value.
  auto call = [&](const std::string& route, Value body, bool with_revision = true) {
    if (with_revision) body["base_revision"] = state["project"]["revision"];
    HttpReply r = post(port, token, route, body);
    EXPECT_EQ(r.status, 200) << route << ": " << r.body;
    Value v = r.header("content-type").rfind("application/json", 0) == 0 ? r.json() : Value();
    if (v.contains("project")) state = v;
    return std::make_pair(r, v);
  };

  auto [import_reply, imported] = call(
      "/api/import-dxf", Value{{"content", zv::testing::read_text(sheets[0])}, {"filename", "C:\\CAM\\dodatkowy.dxf"}});
  EXPECT_EQ(imported["import_warnings"], Value::array());
  // The name is the last part of a Windows path without its ending, although this test runs on
  // Linux, where a backslash does not separate folders.
  EXPECT_EQ(state["project"]["plates"].back()["name"], "dodatkowy");
  call("/api/add-plate",
       Value{{"width", 2800}, {"height", 2070}, {"name", "Ręczna"}, {"thickness", 18}, {"material", "Biały"}});
  const std::string plate_id = state["project"]["plates"].back()["id"];
  call("/api/add-element",
       Value{{"plate_id", plate_id}, {"name", "Półka"}, {"width", 500}, {"height", 300}, {"x", 100}, {"y", 100}});
  EXPECT_EQ(state["project"]["plates"].back()["elements"].size(), 1u);
  const std::string element_id = state["project"]["plates"].back()["elements"][0]["id"];
  // Posted directly because call expects 200. The refusal leaves the revision as it was, so state
  // stays valid for the next edit.
  HttpReply edit = post(port, token, "/api/edit-geometry",
                        Value{{"base_revision", state["project"]["revision"]},
                              {"plate_id", plate_id},
                              {"element_id", element_id},
                              {"action", "rzeźba"}});
  EXPECT_EQ(edit.status, 400);
  EXPECT_EQ(edit.json()["error"], "Nieznane narzędzie edycji geometrii.");
  auto [analysis_reply, analysis] = call("/api/analyse", Value{{"plate_id", plate_id}}, false);
  EXPECT_EQ(analysis["analysis"]["errors"], Value::array());
  EXPECT_FALSE(analysis["analysis"]["segments"].empty());
  EXPECT_EQ(analysis["plate"]["id"], plate_id);
  EXPECT_EQ(analysis["ok"], true);
  // The job's trim strips and spacer blocks are below the default minimum part size: the operator lowers it.
  Value machine = state["machine"];
  machine["minimum_part_width"] = 10;
  machine["minimum_part_height"] = 10;
  auto [machine_reply, machine_state] = call("/api/machine", Value{{"machine", machine}});
  EXPECT_EQ(machine_state["edge_operations_imported"], 0);
  // Loops over a copy: call replaces state with each reply, which would pull the plates away from
  // under the loop.
  for (const auto& plate : Value(state["project"]["plates"])) call("/api/save-plate", Value{{"plate_id", plate["id"]}});
  for (const auto& plate : state["project"]["plates"]) EXPECT_EQ(plate["saved"], true);
  // Taken after the last edit. The saved file and the final state are compared with it, which
  // shows that neither the export nor the review package changes the project.
  const long long revision = state["project"]["revision"];

  auto [export_reply, exported] =
      call("/api/machine-programs",
           Value{{"nesting_postprocessor_id", "nest-pp"}, {"edge_postprocessor_id", "nest-pp"}}, false);
  const stdfs::path cam = stdfs::weakly_canonical(order) / "PROGRAMY_CNC" / "CAM";
  EXPECT_EQ(exported["output_directory"], zv::fs::to_utf8(cam));
  // One program per plate: the sheets handed over, plus the imported drawing and the plate added
  // by hand.
  EXPECT_EQ(exported["nesting_generated"], static_cast<long long>(sheets.size() + 2));
  for (const auto& plate : state["project"]["plates"])
    EXPECT_EQ(zv::testing::read_text(cam / "NESTING" / "nest-pp" / (plate["id"].get<std::string>() + ".nc")), "G0\n");
  EXPECT_EQ(zv::testing::read_text(cam / "KRAWEDZIE" / "nest-pp" / "edge.nc"), "G0\n");
  const Value report = zv::json::parse(zv::testing::read_text(cam / "RAPORT_GENEROWANIA.json"));
  EXPECT_EQ(report["machine_ready"], true);
  EXPECT_EQ(report["edge_result"]["output_directory"], zv::fs::to_utf8(cam / "KRAWEDZIE" / "nest-pp"));
  EXPECT_EQ(report["nesting_result"]["project_name"], "Kuchnia Łódź");
  const Value saved = zv::json::parse(zv::testing::read_text(order / "Projekt cam" / "projekt.zvcam.json"));
  EXPECT_EQ(saved["revision"], revision);

  // Written out instead of using post, because this request has no body and no Content-Length
  // header.
  HttpReply review = raw_exchange(port, "POST /api/review-package HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                            "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                                            "\r\nX-Zelvaro-CSRF: " + token + "\r\n\r\n");
  ASSERT_EQ(review.status, 200) << review.body;
  EXPECT_EQ(review.header("content-type"), "application/zip");
  // The file name is reduced to ASCII: ó and ź lose their accents, while the space and Ł together
  // come out as one underscore.
  EXPECT_EQ(review.header("content-disposition"), "attachment; filename=\"Kuchnia_odz-PODGLAD.zip\"");
  auto zip = zv::zip::Reader::open_memory(review.body);
  // Four fixed entries and one for each plate. The report is read by position, as the fourth
  // entry, so the order inside the archive matters to this test.
  EXPECT_EQ(zip.entries().size(), 4 + sheets.size() + 2);
  const Value report_entry = zv::json::parse(zip.read(3));
  EXPECT_EQ(report_entry["plates"].size(), sheets.size() + 2);
  EXPECT_GT(report_entry["plates"][0]["timing_estimated_seconds"]["total"].get<double>(), 0.0);
  EXPECT_EQ(get(port, "/api/state").json()["project"]["revision"], revision);
}

}  // namespace
}  // namespace zv::cam::testing
