// Tk's own message boxes and file choosers.
#include "zelvaro/app/shell/dialogs.h"

#include "zelvaro/fs/fs.h"

namespace zv::app {

using tk::TclObj;
using tk::Words;

namespace {

// Builds the nested list that -filetypes expects, one {label pattern} pair per type in the
// caller's order. Made of list objects, a label with spaces stays one element: "DXF files" with
// "*.dxf" gives {{DXF files} *.dxf}.
TclObj file_types(const std::vector<FileType>& types) {
  Words list;
  for (const FileType& t : types) list.push_back(TclObj::list({t.label, t.pattern}));
  return TclObj::list(list);
}

}  // namespace

std::optional<std::filesystem::path> TkDialogs::ask_save_file(const std::string& title,
                                                              const std::string& default_extension,
                                                              const std::vector<FileType>& types) {
  // Needs a living main window, since "." is the parent.
  std::string answer = tk_.call({"tk_getSaveFile", "-parent", ".", "-title", title, "-defaultextension",
                                 default_extension, "-filetypes", file_types(types)});
  // Tk answers a cancelled chooser with an empty string, which becomes nullopt rather than an
  // empty path.
  if (answer.empty()) return std::nullopt;
  return fs::from_utf8(answer);
}

std::optional<std::filesystem::path> TkDialogs::ask_open_file(const std::string& title,
                                                              const std::vector<FileType>& types) {
  std::string answer = tk_.call({"tk_getOpenFile", "-parent", ".", "-title", title, "-filetypes", file_types(types)});
  if (answer.empty()) return std::nullopt;
  return fs::from_utf8(answer);
}

std::optional<std::filesystem::path> TkDialogs::ask_directory(const std::string& title, const std::string& initial,
                                                              const std::string& parent) {
  // With -mustexist 0 the user may name a folder that does not exist yet, so the caller must be
  // ready to create it.
  std::string answer =
      tk_.call({"tk_chooseDirectory", "-parent", parent, "-title", title, "-initialdir", initial, "-mustexist", 0});
  if (answer.empty()) return std::nullopt;
  return fs::from_utf8(answer);
}

void TkDialogs::show_error(const std::string& title, const std::string& message) {
  show_message("error", title, message);
}

void TkDialogs::show_message(const std::string& icon, const std::string& title, const std::string& message) {
  Words words{"tk_messageBox", "-icon", icon, "-type", "ok", "-title", title, "-message", message};
  // "." can be named as parent only while the main window exists.
  if (!tk_.main_window_destroyed()) {
    words.push_back("-parent");
    words.push_back(".");
  }
  // The result is dropped: a box that cannot be shown raises no second error in a caller already
  // reporting one.
  tk_.try_call(words);
}

// Gives true for yes and false for no. Cancel, a failed call and a destroyed main window all give
// nullopt, so a question that was never answered is not taken for "no".
std::optional<bool> TkDialogs::ask_yes_no_cancel(const std::string& title, const std::string& message) {
  if (tk_.main_window_destroyed()) return std::nullopt;
  std::string answer;
  if (!tk_.try_call({"tk_messageBox", "-icon", "question", "-type", "yesnocancel", "-title", title, "-message", message,
                     "-parent", "."},
                    &answer)) {
    return std::nullopt;
  }
  if (answer == "yes") return true;
  if (answer == "no") return false;
  return std::nullopt;
}

bool TkDialogs::ask_yes_no(const std::string& title, const std::string& message) {
  return ask_yes_no_over(".", title, message);
}

// Only an explicit "yes" gives true; a failed call or a destroyed main window counts as refusal.
bool TkDialogs::ask_yes_no_over(const std::string& parent, const std::string& title, const std::string& message) {
  if (tk_.main_window_destroyed()) return false;
  std::string answer;
  // A parent dialog that has closed meanwhile would make the call fail, so the main window stands
  // in for it.
  if (!tk_.try_call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-title", title, "-message", message,
                     "-parent", tk_.window_exists(parent) ? parent : "."},
                    &answer)) {
    return false;
  }
  return answer == "yes";
}

}  // namespace zv::app
