#pragma once
// The application object of one CAM server start: every API operation of the CAM front end, carried out on
// the store's active project under one re-entrant lock.
//
// Operations take the request's JSON object and return the reply object (the HTTP layer adds "ok"), or throw
// ConflictError (stale revision), CamError (a refused request, Polish text for the user) or anything else (an
// internal failure). A refused request leaves the project and its files as they were.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvaro/cam/model.h"
#include "zelvaro/cam/offcut.h"
#include "zelvaro/cam/storage.h"
#include "zelvaro/platform/process.h"

namespace zv::post {
class PostprocessorManager;
struct InstalledPostprocessor;
}  // namespace zv::post

namespace zv::cam::server {

// The geometry, import and planning services the application calls. default_engine() binds the module's own
// functions; tests may put fakes in their place.
struct CamEngine {
  struct ImportedSheet {
    zv::json::Box plate;
    std::vector<std::string> warnings;
  };
  // A sheet drawing (text, file name) turned into a new plate for the machine profile.
  std::function<ImportedSheet(const std::string& text, const std::string& filename, const Value& machine)> import_sheet;
  // The plate's analysis (errors, warnings, groups, segments, timing, ...).
  std::function<Value(const Value& plate, const Value& machine)> analyse_plate;
  // The plate's analysis planned now, under the application lock, and written later, after the lock is
  // released: the writer appends the analysis as compact JSON text. Without it analyse_plate is used.
  using AnalysisWriter = std::function<void(std::string& out)>;
  std::function<AnalysisWriter(const Value& plate, const Value& machine)> plan_plate;
  // The plate's usable offcut strip, or null.
  std::function<Value(const Value& plate)> regular_remainder;
  // The same strip from the reach of each of the plate's elements (element_reach), kept by the caller.
  std::function<Value(const Value& plate, const std::vector<ElementReach>& reaches)> regular_remainder_within;
  // A new normalised project with the element resized and its material group laid out again.
  std::function<Value(const Value& project, const std::string& plate_id, const std::string& element_id, double width,
                      double height, double spacing, const Value& updates)>
      resize_element_and_repack;
  // One vector edit applied to the project in place, all or nothing; returns how to take it back.
  // `operation_id` empty selects no operation; `counts` are the project's limit counts as the store keeps
  // them. It changes nothing but the element `element_id` and the "sequence" of the plate's other operations
  // (the state reply and the store keep the other elements' texts on that).
  std::function<Store::Undo(Value& project, const std::string& plate_id, const std::string& element_id,
                            const std::string& operation_id, const std::string& action, const Value& data,
                            const LimitCounts& counts)>
      edit_geometry;
};
CamEngine default_engine();

// Shows a folder chooser starting in `start`; returns the chosen folder or "" when the user cancelled.
// Throws std::runtime_error (any failure) when the chooser cannot be shown, or when `end` was switched (the
// server stops): a chooser closes its window then, at once, and fails.
using FolderChooser =
    std::function<std::string(const std::filesystem::path& start, const std::shared_ptr<zv::platform::RunStop>& end)>;
// The given desktop program started in its folder-dialog mode, with ZELVARO_INITIAL_FOLDER set to the start
// folder; a non-zero exit status is a failure, standard output (UTF-8, trimmed) is the choice. `end` kills the
// dialog's process.
FolderChooser folder_dialog_chooser(std::filesystem::path program);
// The chooser of this platform: this process's own program in its folder-dialog mode (only the desktop program
// has that mode; any other program's chooser fails).
FolderChooser default_folder_chooser();

// The text of a reply in pieces, each shared with whoever keeps it (the kept text of a plate is sent from where
// it is kept, without being copied into one long text first).
using TextPieces = std::vector<std::shared_ptr<const std::string>>;

// The reply of an operation that answers with the application's state after it. The state is kept as its
// compact JSON text, written under the lock straight from the stored project (the project is not copied for a
// reply); the operation's own members follow the state's.
struct StateReply {
  // The state as one text.
  explicit StateReply(std::string state_text);
  // The state in pieces; the last piece ends with the state's closing brace.
  explicit StateReply(TextPieces state_pieces);

  TextPieces state;     // the state object as compact JSON, in pieces
  zv::json::Box extra;  // an object: members after the state's, none of them naming a state member

  // The state's text in one piece.
  std::string state_text() const;
  // The whole reply as one value: the state read back from its text, then `extra`.
  operator Value() const;  // NOLINT: implicit on purpose
  // The reply as compact JSON with `trailing` members after `extra`: the same bytes as the compact JSON of the
  // value above with `trailing`'s members set on it, as long as no two of the three name the same member.
  std::string text(const Value& trailing) const;
  // The same text in pieces: the state's pieces, the last one ended with the members of `extra` and `trailing`.
  TextPieces pieces(const Value& trailing) &&;
};

// A download the HTTP layer sends as an attachment.
struct Download {
  std::string bytes;
  std::string filename;
};

// The compact text of one element of a plate in a state reply, where it holds the value of each operation's
// "sequence" (offset, length), one place for each operation (`patchable` is false when an operation has
// none), and the group key of each operation (operation_group_key).
struct ElementReplyText {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> sequences;
  bool patchable = false;
  std::vector<std::string> group_keys;
  std::optional<ElementReach> reach;  // found when the plate's offcut strip is first needed
};

class CamApplication {
 public:
  // `postprocessor_manager` is shared with the caller and must outlive the application. The two folders are
  // made absolute with links followed (they need not exist).
  explicit CamApplication(Store store, const post::PostprocessorManager* postprocessor_manager = nullptr,
                          std::optional<std::filesystem::path> source_project_directory = std::nullopt,
                          std::optional<std::filesystem::path> output_project_directory = std::nullopt,
                          CamEngine engine = default_engine());

  CamApplication(const CamApplication&) = delete;
  CamApplication& operator=(const CamApplication&) = delete;

  std::recursive_mutex& lock() const { return lock_; }
  const Store& store() const { return store_; }
  const post::PostprocessorManager* postprocessor_manager() const { return postprocessor_manager_; }
  const std::optional<std::filesystem::path>& source_project_directory() const { return source_; }
  const std::optional<std::filesystem::path>& output_project_directory() const { return output_; }
  void set_folder_chooser(FolderChooser chooser) { folder_chooser_ = std::move(chooser); }
  // Closes the folder windows open now and refuses new ones: the server is stopping, and nobody waits for
  // the operator's choice any more.
  void end_folder_windows() const;
  // What the import of the handed-over sheets noted for each of their plates (plate id -> texts), so that the
  // page can show it when the plate is first shown; the state carries it as "import_notes" while not empty.
  void set_import_notes(Value notes);

  // --- state and postprocessor roles
  static std::vector<std::string> processor_roles(const post::InstalledPostprocessor& item);
  Value available_postprocessors() const;
  Value state() const;
  // The same state as a reply, its text made under the lock without copying the project.
  StateReply state_reply() const;
  // The compact text of the state with `trailing`'s members last, shared by the readers that ask while nothing
  // it shows has changed: a text is made again after an operation that may have changed the project, the
  // machines or the import notes, and whenever the package discovery (which runs at every call) finds other
  // postprocessors. A call that begins after an operation has returned gets a text made after it.
  std::shared_ptr<const std::string> state_text(const Value& trailing) const;

  // --- project
  StateReply update_project(const Value& data);
  StateReply new_project(const Value& data);
  StateReply import_project(const Value& data);
  StateReply export_project(const Value& data);
  Value select_output_directory(const Value& data) const;  // runs without the lock

  // --- plates
  StateReply import_dxf(const Value& data);
  StateReply add_plate(const Value& data);

  // --- elements and geometry
  StateReply add_element(const Value& data);
  StateReply resize_element(const Value& data);
  StateReply edit_geometry(const Value& data);
  StateReply save_plate(const Value& data);

  // --- machine profile
  StateReply save_machine(const Value& data);
  StateReply apply_templates(const Value& data);

  // --- analysis and review package
  Value analyse(const std::string& plate_id) const;
  // The same reply as compact JSON text with `trailing`'s members last. The plate is planned under the lock;
  // the long text of its toolpaths is written after the lock is released, straight into the reply.
  std::string analyse_text(const std::string& plate_id, const Value& trailing) const;
  // The same text written into `out` (emptied first, its capacity kept), so that a reply buffer can serve one
  // analysis after another without touching new memory each time.
  void analyse_text(const std::string& plate_id, const Value& trailing, std::string& out) const;
  Download review_zip() const;

  // --- machine programs
  struct GenerationContext {
    std::string nesting_id;
    std::string edge_id;
    zv::json::Box project;
    zv::json::Box machine;
    zv::json::Box analyses;
  };
  GenerationContext machine_program_context(const Value& data) const;
  std::pair<Value, Value> run_machine_processors(const std::filesystem::path& root, const GenerationContext& ctx) const;
  static Value relocate_result_paths(const Value& value, const std::filesystem::path& old_root,
                                     const std::filesystem::path& new_root);
  static Value machine_report(const std::string& nesting_id, const std::string& edge_id, const Value& nesting_result,
                              const Value& edge_result);
  Download machine_programs_zip(const Value& data) const;
  Value machine_programs_to_project(const Value& data);

 private:
  // Analyses every plate in order; each must be approved, unchanged and free of analysis errors.
  Value analysed_plates(const Value& project, const Value& machine) const;
  // The members a state reply adds to one plate: "saved", "locked", "groups", "remainder", "small_elements".
  // With `elements` (kept for the plate as it is now), the operations' group keys and the elements' reach
  // are taken from there.
  Value plate_state(const Value& plate, const Value& machine,
                    const std::vector<ElementReplyText>* elements = nullptr) const;
  // An edit in place that a reply answers: the plate, the position of the element edited, and the plate's
  // version in the store before the edit.
  struct InPlaceEdit {
    std::string plate_id;
    std::size_t element_index = 0;
    std::uint64_t version_before = 0;
  };
  // The compact text of a plate of the state: the plate with the members of plate_state(), its elements'
  // texts kept in `elements`. With `edit` (an edit in place of this plate, made after `elements` were last
  // made), only the edited element is written again; the others can only have had their operations
  // renumbered, and their texts take the new numbers in place.
  std::string plate_reply_text(const Value& plate, const Value& machine, std::vector<ElementReplyText>& elements,
                               const InPlaceEdit* edit) const;
  // Makes `project` the active one and writes the store's files; puts the previous one back when writing fails.
  void persist_or_restore(Value project);
  // Takes the lock for an operation that may change what the state shows, and counts the change first, so
  // that no state text made before it is given out again once it has begun.
  std::unique_lock<std::recursive_mutex> lock_for_change();
  // state_reply() with the postprocessor list already found; `edit` when it answers an edit in place.
  StateReply state_reply(Value postprocessors, const InPlaceEdit* edit = nullptr) const;

  mutable std::recursive_mutex lock_;
  Store store_;
  const post::PostprocessorManager* postprocessor_manager_;
  std::optional<std::filesystem::path> source_;
  std::optional<std::filesystem::path> output_;
  CamEngine engine_;
  FolderChooser folder_chooser_;
  // The switches of the folder windows open now; after end_folder_windows() every new one starts switched.
  mutable std::mutex folder_windows_mutex_;
  mutable std::vector<std::shared_ptr<zv::platform::RunStop>> folder_windows_;
  mutable bool folder_windows_ended_ = false;
  zv::json::Box import_notes_;  // an object, or null before any notes were set

  // The reply text of each plate of the active project by position, with the texts of its elements, kept
  // while the store's plate_version() stays the same; used under the lock.
  struct PlateReply {
    std::string id;
    std::uint64_t version = 0;
    std::shared_ptr<const std::string> text;  // null until made
    std::vector<ElementReplyText> elements;
  };
  mutable std::vector<PlateReply> plate_replies_;

  // Operations begun that may have changed the state; raised under the lock.
  std::atomic<std::uint64_t> state_changes_{0};
  // The last text of state_text() and what it was made from; guarded by kept_mutex_, which is held only to
  // look at it or replace it.
  struct KeptState {
    std::uint64_t changes = 0;
    std::string postprocessors;  // the discovered list as compact JSON
    std::string trailing;        // the trailing members as compact JSON
    std::shared_ptr<const std::string> text;
  };
  mutable std::mutex kept_mutex_;
  mutable KeptState kept_state_;
};

// The text form of a request value where an empty value counts as the empty text: null, false, 0, "", [] and
// {} give "", anything else its printed form.
std::string request_text(const Value& value);

// The CamProject as JSON text: two-space indentation, UTF-8, with `line_end` between lines and after the last.
std::string project_text(const Value& project, std::string_view line_end);

}  // namespace zv::cam::server
