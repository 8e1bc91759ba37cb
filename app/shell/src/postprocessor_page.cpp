// The utility page "Postprocesory": the installed packages and the installation of a package ZIP.
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/post/postprocessor_manager.h"

namespace zv::app {

namespace {

void label(NestingApp& app, const std::string& text, const std::string& style, int wrap, const std::string& pady) {
  const std::string w = app.child(app.left_content, "label");
  app.tk.call({"ttk::label", w, "-text", text, "-style", style, "-wraplength", wrap, "-justify", "left"});
  app.tk.call({"pack", w, "-anchor", "w", "-pady", pady});
}

}  // namespace

void category_postprocesory(NestingApp& app) {
  app.section("Postprocesory CNC");
  label(app,
        "Postprocesory są instalowane jako osobne paczki. Aktualizacja lub dodanie maszyny nie wymaga reinstalacji "
        "ZELVARO.",
        "Muted.TLabel", 270, "0 8");
  const std::string install = app.child(app.left_content, "install");
  app.tk.call({"ttk::button", install, "-text", "ZAINSTALUJ PACZKĘ ZIP", "-style", "Primary.TButton", "-command",
               app.cmd([&app] { install_postprocessor_package(app); }, "install_postprocessor")});
  app.tk.call({"pack", install, "-fill", "x", "-pady", "0 8"});

  const auto installed = app.postprocessor_manager->discover();
  if (installed.empty()) {
    label(app, "Nie znaleziono zainstalowanych postprocesorów.", "Panel.TLabel", 270, "5 5");
    return;
  }
  const std::string separator = app.child(app.left_content, "separator");
  app.tk.call({"ttk::separator", separator, "-orient", "horizontal"});
  app.tk.call({"pack", separator, "-fill", "x", "-pady", "8 8"});
  label(app, "ZAINSTALOWANE", "Section.TLabel", 0, "0 5");
  for (const auto& p : installed) {
    label(app, "\u2713 " + p.name + "  v" + p.version + "\nAKTYWNY", "Panel.TLabel", 270, "4 4");
  }
  label(app,
        "Tutaj instalujesz postprocesory i sprawdzasz, które są dostępne. Programy CNC generujesz dopiero w "
        "przepływie zlecenia lub w CAM.",
        "Muted.TLabel", 570, "10 0");
}

void install_postprocessor_package(NestingApp& app) {
  const auto file = app.dialogs->ask_open_file("Wybierz paczkę postprocesora ZELVARO",
                                               {{"Postprocesor ZELVARO", "*.zip"}, {"Wszystkie pliki", "*.*"}});
  if (!file || file->empty()) return;
  post::InstalledPostprocessor installed;
  try {
    installed = app.postprocessor_manager->install_package(*file);
  } catch (const std::exception& e) {
    // The manager's own refusals word for word; anything else as its text, under the same title.
    app.dialogs->show_error("Instalacja postprocesora", e.what());
    return;
  }
  app.status.set("Zainstalowano postprocesor: " + installed.name + " v" + installed.version);
  app.dialogs->show_message("info", "Postprocesor zainstalowany", installed.name + "\nWersja: " + installed.version);
  if (app._utility_dialog_name && *app._utility_dialog_name == "Postprocesory") {
    app._render_utility_dialog("Postprocesory");
  } else {
    app.open_utility_dialog("Postprocesory");
  }
}

}  // namespace zv::app
