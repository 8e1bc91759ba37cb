// The utility page "Postprocesory": the installed packages and the installation of a package ZIP.
#include "zelvaro/app/shell/postprocessor_page.h"

#include "zelvaro/post/postprocessor_manager.h"

namespace zv::app {

// A wrap of 0 turns line wrapping off in Tk. The pady text is a pair, above then below: "0 8"
// leaves no gap above and 8 pixels below.
void PostprocessorPage::label(const std::string& text, const std::string& style, int wrap, const std::string& pady) {
  tk::TkApp& tk = services_.tk();
  const std::string w = services_.child(dialog_.body().value_or("."), "label");
  tk.call({"ttk::label", w, "-text", text, "-style", style, "-wraplength", wrap, "-justify", "left"});
  tk.call({"pack", w, "-anchor", "w", "-pady", pady});
}

void PostprocessorPage::build_page() {
  tk::TkApp& tk = services_.tk();
  const std::string body = dialog_.body().value_or(".");
  dialog_.section("Postprocesory CNC");
  label(
      "Postprocesory są instalowane jako osobne paczki. Aktualizacja lub dodanie maszyny nie wymaga reinstalacji "
      "ZELVARO.",
      "Muted.TLabel", 270, "0 8");
  // Only adds a notice; the rest of the page, with the install button, is built either way.
  if (!post::generators_available()) label(std::string(post::MISSING_PYTHON_TEXT), "Panel.TLabel", 270, "0 8");
  const std::string install = services_.child(body, "install");
  tk.call({"ttk::button", install, "-text", "ZAINSTALUJ PACZKĘ ZIP", "-style", "Primary.TButton", "-command",
           services_.cmd([this] { install_package(); }, "install_postprocessor")});
  tk.call({"pack", install, "-fill", "x", "-pady", "0 8"});

  // Packages are discovered anew on each build, so rendering the page again after an installation
  // is enough to list the new one. With an empty list the page ends early, without the heading,
  // the list or the closing note.
  const auto installed = services_.postprocessor_manager()->discover();
  if (installed.empty()) {
    label("Nie znaleziono zainstalowanych postprocesorów.", "Panel.TLabel", 270, "5 5");
    return;
  }
  const std::string separator = services_.child(body, "separator");
  tk.call({"ttk::separator", separator, "-orient", "horizontal"});
  tk.call({"pack", separator, "-fill", "x", "-pady", "8 8"});
  label("ZAINSTALOWANE", "Section.TLabel", 0, "0 5");
  for (const auto& p : installed) {
    label("\u2713 " + p.name + "  v" + p.version + "\nAKTYWNY", "Panel.TLabel", 270, "4 4");
  }
  label(
      "Tutaj instalujesz postprocesory i sprawdzasz, które są dostępne. Programy CNC generujesz dopiero w "
      "przepływie zlecenia lub w CAM.",
      "Muted.TLabel", 570, "10 0");
}

void PostprocessorPage::install_package() {
  Dialogs& dialogs = services_.dialogs();
  const auto file = dialogs.ask_open_file("Wybierz paczkę postprocesora ZELVARO",
                                          {{"Postprocesor ZELVARO", "*.zip"}, {"Wszystkie pliki", "*.*"}});
  // A cancelled file dialog ends the command without any message.
  if (!file || file->empty()) return;
  post::InstalledPostprocessor installed;
  // Only the installation is guarded. On failure the method returns here, so the status line and
  // the page keep what they showed before.
  try {
    installed = services_.postprocessor_manager()->install_package(*file);
  } catch (const std::exception& e) {
    // The manager's own refusals word for word; anything else as its text, under the same title.
    dialogs.show_error("Instalacja postprocesora", e.what());
    return;
  }
  status_.set_status("Zainstalowano postprocesor: " + installed.name + " v" + installed.version);
  dialogs.show_message("info", "Postprocesor zainstalowany", installed.name + "\nWersja: " + installed.version);
  // When this page is already showing it is rendered again in place, which refreshes the package
  // list; otherwise the dialog is opened on it. Either way the user ends up on the updated list,
  // after the confirming message.
  if (dialog_.name() && *dialog_.name() == "Postprocesory") {
    dialog_.render("Postprocesory");
  } else {
    dialog_.open("Postprocesory");
  }
}

}  // namespace zv::app
