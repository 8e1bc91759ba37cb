// "DODAJ NA PRODUKCJĘ" without a window: the production module's dialog when the module is there, otherwise a
// note on screen and on the status line.
#include "zelvaro/app/shell/production_entry.h"

#include <gtest/gtest.h>

#include "shell_fakes.h"

namespace zv::app {
namespace {

TEST(ProductionEntry, OpensTheModuleOrSaysItIsMissing) {
  const std::shared_ptr<production::ProductionClient> no_client;
  {
    testing::FakeDialogs dialogs;
    testing::FakeStatus status;
    int opened = 0;
    ProductionEntry entry(
        dialogs, status, [&] { ++opened; }, no_client);
    entry.open();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(status.lines.empty());
    entry.prefetch_manager_session();  // no client: nothing to warm
  }
  {
    testing::FakeDialogs dialogs;
    testing::FakeStatus status;
    ProductionEntry entry(dialogs, status, nullptr, no_client);
    entry.open();
    EXPECT_EQ(dialogs.boxes, (std::vector<std::string>{"info|DODAJ NA PRODUKCJĘ|Wysyłanie zlecenia na produkcję nie "
                                                       "jest jeszcze dostępne."}));
    EXPECT_EQ(status.lines, (std::vector<std::string>{"Wysyłanie zlecenia na produkcję nie jest jeszcze dostępne."}));
  }
}

}  // namespace
}  // namespace zv::app
