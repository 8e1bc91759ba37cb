// Tk's stock dialogs in Polish under a system language that is not: each dialog opens with Polish buttons and
// labels and closes through its Polish button.
#include "zelvaro/app/shell/stock_dialogs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zelvaro/testing/testing.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {
namespace {

// Waits for Tk's dialog window, notes every text shown in it and presses the button labelled `press`.
constexpr const char* kProbe = R"tcl(
namespace eval ::zvtest { variable seen {} }
proc ::zvtest::texts {w} {
  set out {}
  if {![catch {$w cget -text} t] && $t ne ""} { lappend out $t }
  foreach c [winfo children $w] { lappend out {*}[::zvtest::texts $c] }
  return $out
}
proc ::zvtest::button {w text} {
  if {![catch {$w cget -text} t] && $t eq $text && ![catch {$w cget -command}]} { return $w }
  foreach c [winfo children $w] {
    set b [::zvtest::button $c $text]
    if {$b ne ""} { return $b }
  }
  return ""
}
proc ::zvtest::probe {press} {
  foreach w [winfo children .] {
    if {[string match .__tk* $w] && [winfo ismapped $w]} {
      update idletasks
      set ::zvtest::seen [::zvtest::texts $w]
      set ::zvtest::names [list [wm iconname $w] [wm title $w]]
      set b [::zvtest::button $w $press]
      if {$b ne ""} { $b invoke } else { destroy $w }
      return
    }
  }
  after 20 [list ::zvtest::probe $press]
}
)tcl";

TEST(StockDialogs, SpeakPolishUnderAnEnglishSystemLanguage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  tk::TkApp tk;
  tk.call({"wm", "withdraw", "."});
  ASSERT_EQ(tk.call({"::msgcat::mclocale"}), "c");  // English dialogs until switched
  use_polish_stock_dialogs(tk);
  name_stock_dialogs_by_title(tk);
  tk.call({"eval", kProbe});

  const testing::TempDir folder;
  const std::string dir = folder.path().string();
  struct Case {
    tk::Words open;
    std::vector<std::string> shown;
    std::string press;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", "Pytanie", "-message", "Usunąć?"},
       {"Tak", "Nie"},
       "Nie",
       "no"},
      {{"tk_chooseDirectory", "-title", "Folder", "-initialdir", dir}, {"Katalog:", "OK", "Anuluj"}, "Anuluj", ""},
      {{"tk_getOpenFile", "-title", "Plik", "-initialdir", dir},
       {"Nazwa pliku:", "Pliki typu:", "Otwórz", "Anuluj"},
       "Anuluj",
       ""},
      {{"tk_getSaveFile", "-title", "Plik", "-initialdir", dir}, {"Nazwa pliku:", "Zapisz", "Anuluj"}, "Anuluj", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open[0].str());
    tk.call({"set", "::zvtest::seen", ""});
    tk.call({"after", 20, tk::TclObj::list({"::zvtest::probe", c.press})});
    EXPECT_EQ(tk.call(c.open), c.answer);
    const auto seen = tk.call_list({"set", "::zvtest::seen"});
    for (const auto& text : c.shown) EXPECT_NE(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
    for (const char* english : {"Yes", "No", "Cancel", "Open", "Save", "File name:"})
      EXPECT_EQ(std::find(seen.begin(), seen.end(), english), seen.end()) << english;
    // A task bar shows the icon name, or the title where there is none: never Tk's "Dialog".
    const auto names = tk.call_list({"set", "::zvtest::names"});
    ASSERT_EQ(names.size(), 2u);
    EXPECT_FALSE(names[1].empty());
    EXPECT_TRUE(names[0].empty() || names[0] == names[1]) << names[0];
  }
}

}  // namespace
}  // namespace zv::app
