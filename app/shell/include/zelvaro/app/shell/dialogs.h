#pragma once
// Message boxes and file choosers of the main window. The program uses Tk's own; tests script the answers.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {

struct FileType {
  std::string label;
  std::string pattern;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // nullopt when the operator cancels.
  virtual std::optional<std::filesystem::path> ask_save_file(const std::string& title,
                                                             const std::string& default_extension,
                                                             const std::vector<FileType>& types) = 0;
  virtual std::optional<std::filesystem::path> ask_open_file(const std::string& title,
                                                             const std::vector<FileType>& types) = 0;
  virtual void show_error(const std::string& title, const std::string& message) = 0;
  // Message boxes of the other kinds ("info", "warning") and the yes/no question.
  virtual void show_message(const std::string& icon, const std::string& title, const std::string& message) = 0;
  virtual bool ask_yes_no(const std::string& title, const std::string& message) = 0;
  // A yes/no/cancel question: true for yes, false for no, nullopt for cancel (or a closed box).
  virtual std::optional<bool> ask_yes_no_cancel(const std::string& title, const std::string& message) {
    return ask_yes_no(title, message);
  }
  // The question over another window than the main one (a utility dialog).
  virtual bool ask_yes_no_over(const std::string& parent, const std::string& title, const std::string& message) {
    (void)parent;
    return ask_yes_no(title, message);
  }
  // A folder chooser that does not demand an existing folder; nullopt when cancelled.
  virtual std::optional<std::filesystem::path> ask_directory(const std::string& title, const std::string& initial,
                                                             const std::string& parent) = 0;
};

class TkDialogs : public Dialogs {
 public:
  explicit TkDialogs(tk::TkApp& tk) : tk_(tk) {}
  std::optional<std::filesystem::path> ask_save_file(const std::string& title, const std::string& default_extension,
                                                     const std::vector<FileType>& types) override;
  std::optional<std::filesystem::path> ask_open_file(const std::string& title,
                                                     const std::vector<FileType>& types) override;
  void show_error(const std::string& title, const std::string& message) override;
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override;
  bool ask_yes_no(const std::string& title, const std::string& message) override;
  bool ask_yes_no_over(const std::string& parent, const std::string& title, const std::string& message) override;
  std::optional<bool> ask_yes_no_cancel(const std::string& title, const std::string& message) override;
  std::optional<std::filesystem::path> ask_directory(const std::string& title, const std::string& initial,
                                                     const std::string& parent) override;

 private:
  tk::TkApp& tk_;
};

}  // namespace zv::app
