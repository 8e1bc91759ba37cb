// Many clients at once: every request is answered, no edit is lost, and health stays answered while an
// analysis holds the application lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <set>

#include "server_support.h"
#include "zelvaro/text/number_format.h"

namespace zv::cam::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string percentiles(std::vector<double> ms) {
  if (ms.empty()) return "-";
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return "n=" + zv::text::integer(static_cast<long long>(ms.size())) + " p50=" + zv::text::fixed(at(0.5), 1) +
         " p90=" + zv::text::fixed(at(0.9), 1) + " p99=" + zv::text::fixed(at(0.99), 1) +
         " max=" + zv::text::fixed(ms.back(), 1) + " ms";
}

TEST(CamLoad, ThousandMixedRequestsFromTwentyClientsKeepEveryEdit) {
  RunningServer srv;
  const long long start_revision = srv.revision();
  ASSERT_EQ(srv.post_json("/api/add-plate", Value{{"base_revision", start_revision},
                                                  {"width", 2800},
                                                  {"height", 2070},
                                                  {"name", "Płyta"},
                                                  {"thickness", 18},
                                                  {"material", "Biały"}})
                .status,
            200);
  const Value first = srv.get("/api/state").json();
  const std::string plate_id = first["project"]["plates"][0]["id"];
  const long long base = first["project"]["revision"];
  const std::string token = srv.token();

  constexpr int kClients = 20;
  constexpr int kPerClient = 50;
  std::mutex mu;
  std::map<std::string, std::vector<double>> latency;
  std::atomic<int> edits{0}, conflicts{0}, unexpected{0}, unanswered{0};
  std::map<long long, std::string> kept;  // revision -> the name that edit stored

  auto timed = [&](const std::string& kind, auto&& fn) {
    const auto t0 = Clock::now();
    HttpReply r = fn();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::lock_guard guard(mu);
    latency[kind].push_back(ms);
    latency["all"].push_back(ms);
    if (r.status == 0) ++unanswered;
    return r;
  };

  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::minstd_rand rng(static_cast<unsigned>(c) + 1);
      auto backoff = [&](int attempt) {
        const int most = 4 << std::min(attempt, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + static_cast<int>(rng() % most)));
      };
      for (int i = 0; i < kPerClient; ++i) {
        const int kind = (c + i) % 10;
        if (kind < 5) {
          HttpReply r = timed("state", [&] { return srv.get("/api/state"); });
          if (r.status != 200) ++unexpected;
        } else if (kind < 8) {
          // An edit as the front end makes it: take the project and its revision, send the changed
          // project back, reload on a conflict.
          for (int attempt = 0; attempt < 500; ++attempt) {
            HttpReply s = timed("state", [&] { return srv.get("/api/state"); });
            if (s.status != 200) {
              ++unexpected;
              break;
            }
            Value project = s.json()["project"];
            const long long revision = project["revision"];
            const std::string name = "E" + std::to_string(c) + "_" + std::to_string(i);
            project["name"] = name;
            HttpReply r = timed("edit", [&] {
              return srv.post_json("/api/project", Value{{"project", project}, {"base_revision", revision}});
            });
            if (r.status == 200) {
              ++edits;
              std::lock_guard guard(mu);
              kept[r.json()["project"]["revision"].get<long long>()] = name;
              break;
            }
            if (r.status == 409) {
              // Another client's edit came first: wait a little, longer after each conflict, as a front end
              // that reloads would, rather than retry at once into the same race.
              ++conflicts;
              backoff(attempt);
              continue;
            }
            ++unexpected;
            break;
          }
        } else {
          HttpReply r = timed("analyse", [&] { return srv.post_json("/api/analyse", Value{{"plate_id", plate_id}}); });
          if (r.status != 200) ++unexpected;
        }
      }
    });
  }
  for (auto& t : clients) t.join();

  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(edits.load(), kClients * kPerClient * 3 / 10);
  const Value last = srv.get("/api/state").json();
  EXPECT_EQ(last["project"]["revision"], base + edits.load());
  // Every successful edit got a revision of its own, one after another, and the last one is what is stored.
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(edits.load()));
  EXPECT_EQ(kept.begin()->first, base + 1);
  EXPECT_EQ(kept.rbegin()->first, base + edits.load());
  EXPECT_EQ(last["project"]["name"], kept.rbegin()->second);
  std::cout << "[ load ] 20 clients, 1000 requests, " << edits.load() << " edits kept, " << conflicts.load()
            << " stale revisions retried\n";
  for (const auto& [kind, ms] : latency) std::cout << "[ load ] " << kind << ": " << percentiles(ms) << "\n";
}

TEST(CamLoad, HealthIsAnsweredWhileAnAnalysisHoldsTheLock) {
  RunningServer srv;
  ASSERT_EQ(srv.post_json("/api/add-plate", Value{{"base_revision", srv.revision()},
                                                  {"width", 2800},
                                                  {"height", 2070},
                                                  {"name", "Płyta"},
                                                  {"thickness", 18},
                                                  {"material", "Biały"}})
                .status,
            200);
  ASSERT_EQ(
      srv.post_json("/api/add-element", Value{{"base_revision", srv.revision()},
                                              {"plate_id", srv.get("/api/state").json()["project"]["plates"][0]["id"]},
                                              {"name", "Bok"},
                                              {"width", 600},
                                              {"height", 400},
                                              {"x", 0},
                                              {"y", 0}})
          .status,
      200);
  const Value before = srv.get("/api/state").json()["project"];
  const std::string plate_id = before["plates"][0]["id"];
  srv.token();
  // The first two plannings (an analysis, then an approval) hold the lock a while.
  std::promise<void> analysis_entered, approval_entered;
  std::atomic<int> planned{0};
  *srv.fake().analysis_hook = [&] {
    const int n = ++planned;
    if (n > 2) return;
    (n == 1 ? analysis_entered : approval_entered).set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  };
  auto analysis = std::async(std::launch::async, [&] {
    return srv.post_json("/api/analyse", Value{{"plate_id", plate_id}}).status;
  });
  analysis_entered.get_future().wait();
  std::vector<double> health_ms;
  for (int i = 0; i < 10; ++i) {
    const auto h0 = Clock::now();
    EXPECT_EQ(srv.get("/api/health").status, 200);
    EXPECT_EQ(srv.get("/app.js").status, 200);
    health_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - h0).count());
  }
  // An analysis changes nothing the state shows: the state read does not wait for it.
  auto h0 = Clock::now();
  const HttpReply unchanged = srv.get("/api/state");
  const double state_ms = std::chrono::duration<double, std::milli>(Clock::now() - h0).count();
  EXPECT_EQ(unchanged.json()["project"], before);
  EXPECT_LT(std::max(state_ms, *std::max_element(health_ms.begin(), health_ms.end())), 500.0);
  EXPECT_EQ(analysis.get(), 200);

  // An approval does change it: a state read that comes while it runs waits for it and shows the approval.
  auto approval = std::async(std::launch::async, [&] {
    return srv.post_json("/api/save-plate", Value{{"base_revision", before["revision"]}, {"plate_id", plate_id}})
        .status;
  });
  approval_entered.get_future().wait();
  h0 = Clock::now();
  const HttpReply approved = srv.get("/api/state");
  const double waited = std::chrono::duration<double, std::milli>(Clock::now() - h0).count();
  EXPECT_EQ(approval.get(), 200);
  EXPECT_GT(waited, 500.0) << "the state waits for the approval";
  EXPECT_EQ(approved.json()["project"]["revision"], before["revision"].get<long long>() + 1);
  EXPECT_EQ(approved.json()["project"]["plates"][0]["locked"], true);
  std::cout << "[ load ] health and a front-end file while the lock is held: " << percentiles(health_ms) << "\n";
}

TEST(CamLoad, OperationsRunOnAFewThreadsWhateverTheNumberOfClients) {
  // Each thread that builds replies keeps its own memory pool, so the operations must not spread over one
  // thread per client.
  RunningServer srv;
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
  std::mutex mu;
  std::set<std::thread::id> threads;
  *srv.fake().analysis_hook = [&] {
    {
      std::lock_guard guard(mu);
      threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::vector<std::future<int>> clients;
  for (int c = 0; c < 32; ++c) {
    clients.push_back(std::async(std::launch::async, [&] {
      int ok = 0;
      for (int i = 0; i < 3; ++i) ok += srv.post_json("/api/analyse", Value{{"plate_id", plate_id}}).status == 200;
      return ok;
    }));
  }
  int answered = 0;
  for (auto& c : clients) answered += c.get();
  EXPECT_EQ(answered, 96);
  EXPECT_GE(threads.size(), 1u);
  EXPECT_LE(threads.size(), 4u);
}

TEST(CamLoad, AConnectionThreadServesOneRequestAfterAnother) {
  // Starting a thread for every connection costs more than a state read; a thread that has finished with one
  // connection takes the next.
  RunningServer srv;
  srv.token();
  std::atomic<int> threads{0};
  srv.app().set_folder_chooser([&](const std::filesystem::path&, const std::shared_ptr<zv::platform::RunStop>&) {
    thread_local bool counted = false;
    if (!counted) ++threads;
    counted = true;
    return std::string("/wybrany/folder");
  });
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(srv.post_json("/api/select-output-directory", Value::object()).status, 200) << i;
  EXPECT_LE(threads.load(), 4);
}

// State reads share a text kept between changes: a read that begins after an edit was answered shows that edit
// (or a later one), however many reads and edits are under way.
TEST(CamLoad, AStateReadBegunAfterAnAnsweredEditShowsIt) {
  RunningServer srv;
  Value project = srv.get("/api/state").json()["project"];
  std::atomic<long long> answered{project["revision"].get<long long>()};
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, stale{0}, failed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const long long before = answered.load();
        const HttpReply s = srv.get("/api/state");
        if (s.status != 200) {
          ++failed;
          continue;
        }
        ++reads;
        if (s.json()["project"]["revision"].get<long long>() < before) ++stale;
      }
    });
  }
  for (int i = 0; i < 150; ++i) {
    project["name"] = "Wersja " + std::to_string(i);
    const HttpReply r =
        srv.post_json("/api/project", Value{{"project", project}, {"base_revision", project["revision"]}});
    ASSERT_EQ(r.status, 200) << r.body;
    project = r.json()["project"];
    answered = project["revision"].get<long long>();
    // A read of this client right after its own edit.
    EXPECT_EQ(srv.get("/api/state").json()["project"], project) << i;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(stale.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(reads.load(), 150);
}

}  // namespace
}  // namespace zv::cam::testing
