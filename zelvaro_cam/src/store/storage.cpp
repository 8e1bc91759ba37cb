#include "zelvaro/cam/storage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/model_internal.h"
#include "project_text.h"
#include "zelvaro/cam/fingerprint.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/fs/file_set.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/platform/files.h"
#include "zelvaro/platform/memory.h"

namespace zv::cam {

namespace stdfs = std::filesystem;
using detail::field;

// --- atomic files ----------------------------------------------------------------------------------------

namespace detail {
void set_save_step_hook(SaveStepHook hook) { zv::fs::detail::set_save_step_hook(std::move(hook)); }
}  // namespace detail

// The store's own thread: it closes the old backups that saves replaced and held open, so that freeing their
// storage (which a virtual disk may take its time over) does not hold up the save that replaced them. It
// starts with the first work and ends with the object, after doing all that was handed to it. Nothing a save
// has to have on the device is left to it.
class Releaser {
 public:
  Releaser() = default;
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  ~Releaser() {
    std::lock_guard guard(start_mutex_);
    if (!thread_.joinable()) return;
    queue_.push(std::nullopt);
    thread_.join();
  }

  void release(std::vector<zv::platform::FileHandle> held) {
    if (held.empty()) return;
    Batch batch;
    batch.held = std::move(held);
    std::lock_guard guard(start_mutex_);
    start();
    queue_.push(std::move(batch));
  }

  // Returns once everything handed over before the call is done. Any thread may call it.
  void wait() {
    std::future<void> done;
    {
      std::lock_guard guard(start_mutex_);
      if (!thread_.joinable()) return;  // nothing was ever handed over
      Batch marker;
      marker.done = std::make_shared<std::promise<void>>();
      done = marker.done->get_future();
      queue_.push(std::move(marker));
    }
    done.wait();
  }

 private:
  struct Batch {
    std::vector<zv::platform::FileHandle> held;
    std::shared_ptr<std::promise<void>> done;
  };

  void start() {
    if (thread_.joinable()) return;
    thread_ = zv::concurrency::NamedThread("Zelvaro-CAM-store", [this] {
      while (std::optional<Batch> batch = queue_.pop()) {
        batch->held.clear();
        if (batch->done) batch->done->set_value();
      }
    });
  }

  std::mutex start_mutex_;
  zv::concurrency::Queue<std::optional<Batch>> queue_;
  zv::concurrency::NamedThread thread_;
};

namespace {

using detail::PiecedText;
using detail::pretty_text;

// One file of a save and its new text. The autosave (the operator's copy, never read back) is written on a
// thread of its own while the saving thread writes the others: each file is its own copy, never sharing its
// storage with another, since other programs may open, edit or synchronise the autosave.
struct NewText {
  stdfs::path path;
  const PiecedText* text = nullptr;
  bool alongside = false;
};

// Replaces every file of one save with its new text through one durable file set, all or nothing: each old
// file first becomes its ".bak" copy (a second name), each new text goes to a new temporary file beside its
// target and reaches the device, and only then are the temporary files renamed over their targets, in order,
// and their folders flushed, all before this returns. `while_writing` runs while the files are written and
// the device takes them (a throw from it fails the save). When a step fails, every file keeps what it held
// before (only the ".bak" copies are refreshed) and no temporary file is left. The old backups that the save
// replaced are closed by `releaser` when one is given.
void replace_with_texts(std::initializer_list<NewText> changes, const std::function<void()>& while_writing = {},
                        Releaser* releaser = nullptr) {
  zv::fs::FileSet save;
  if (releaser != nullptr) save.hold_replaced_backups();
  zv::fs::FileOptions options;
  options.backup_suffix = ".bak";
  options.create_folders = true;
  std::vector<zv::fs::FileSet::Id> ids;
  ids.reserve(changes.size());
  for (const NewText& change : changes) ids.push_back(save.add(change.path, options));
  std::size_t i = 0;
  for (const NewText& change : changes) {
    if (change.alongside) save.write_alongside(ids[i], change.text->pieces());
    ++i;
  }
  i = 0;
  for (const NewText& change : changes) {
    if (!change.alongside) save.write(ids[i], change.text->pieces());
    ++i;
  }
  if (while_writing) while_writing();
  save.commit();
  if (releaser != nullptr) releaser->release(save.take_replaced_backups());
}

// A whole text in one piece.
struct WholeText : PiecedText {
  explicit WholeText(std::string text) { own(std::move(text)); }
};

}  // namespace

void atomic_json(const stdfs::path& path, const Value& value) {
  // The whole text first: a value that cannot be written is refused before any file is touched.
  const WholeText text(pretty_text(value));
  replace_with_texts({{path, &text}});
}

// --- data folder lock ------------------------------------------------------------------------------------

namespace {

struct FolderHold {
  zv::platform::FileHandle handle;
  int holders = 0;
};
std::mutex folder_holds_mutex;
std::unordered_map<std::string, FolderHold> folder_holds;

}  // namespace

DataFolderLock::DataFolderLock(const stdfs::path& directory) {
  stdfs::create_directories(directory);
  const stdfs::path folder = stdfs::canonical(stdfs::absolute(directory));
  key_ = zv::fs::to_utf8(folder);
  std::lock_guard guard(folder_holds_mutex);
  auto it = folder_holds.find(key_);
  if (it == folder_holds.end()) {
    zv::platform::FileHandle handle = zv::platform::try_lock_folder(folder);
    if (!handle.valid()) {
      throw CamError("Folder danych CAM jest już używany przez inny uruchomiony program Zelvaro: " + key_);
    }
    it = folder_holds.emplace(key_, FolderHold{std::move(handle), 0}).first;
  }
  ++it->second.holders;
}

DataFolderLock::~DataFolderLock() {
  std::lock_guard guard(folder_holds_mutex);
  const auto it = folder_holds.find(key_);
  if (it != folder_holds.end() && --it->second.holders == 0) folder_holds.erase(it);
}

// --- store -----------------------------------------------------------------------------------------------

struct Store::Impl {
  stdfs::path directory;
  stdfs::path settings_path;
  stdfs::path active_path;
  stdfs::path autosave_path;
  std::vector<Value> machines;
  Value project;
  // Fingerprints of the plates of `project` by plate id, filled as they are computed.
  std::unordered_map<std::string, std::string> fingerprints;

  // The limit counts of each plate of `project` by position, and of the whole project.
  std::vector<LimitCounts> plate_counts;
  LimitCounts counts;

  // Change counting for plate_version(): `whole` is the count at the last change of the whole project,
  // `plate_changes` the count at the last change of one plate since then.
  std::uint64_t changes = 0;
  std::uint64_t whole = 0;
  std::unordered_map<std::string, std::uint64_t> plate_changes;

  // The kept text of the project file.
  detail::ProjectTexts texts;

  // Closes the old backups that saves replaced.
  Releaser releaser;

  void all_changed() {
    whole = ++changes;
    plate_changes.clear();
  }
  void plate_changed(std::string_view id) { plate_changes[std::string(id)] = ++changes; }
  std::uint64_t version(const std::string& id) const {
    const auto it = plate_changes.find(id);
    return it == plate_changes.end() ? whole : std::max(whole, it->second);
  }

  // Counts every plate of `project` again; for each new project.
  void count_all() {
    const Value& plates = field(project, "plates");
    const std::size_t n = plates.is_array() ? plates.size() : 0;
    plate_counts.assign(n, LimitCounts{});
    zv::concurrency::parallel_for(n, [&](std::size_t p) { plate_counts[p] = zv::cam::plate_counts(plates[p]); });
    counts = LimitCounts{};
    for (const LimitCounts& c : plate_counts) {
      counts.operations += c.operations;
      counts.points += c.points;
    }
  }
  // The counts of plate `index` are now `now` (after a save: nothing here may fail).
  void recount(std::size_t index, LimitCounts now) noexcept {
    if (index >= plate_counts.size()) return;  // one count for each plate, kept since the project came
    LimitCounts& kept = plate_counts[index];
    counts.operations = counts.operations - kept.operations + now.operations;
    counts.points = counts.points - kept.points + now.points;
    kept = now;
  }

  void project_text(const Value& value, PiecedText& out) {
    texts.text(value, out, [this](const std::string& id) { return version(id); });
  }
};

namespace {

constexpr std::string_view kInvalidMachines = "Nieprawidłowa baza maszyn CAM.";
constexpr std::string_view kMissingMachine = "Nie znaleziono wybranej maszyny.";
constexpr std::string_view kConflict = "Projekt został zmieniony w innym oknie. Odśwież dane przed zapisem.";

Value read_json(const stdfs::path& p) { return zv::json::parse(zv::fs::read_file(p)); }

const Value* find_machine(const std::vector<Value>& machines, std::string_view id) {
  for (const auto& m : machines) {
    const Value& mid = field(m, "id");
    if (mid.is_string() && mid.get_ref<const std::string&>() == id) return &m;
  }
  return nullptr;
}

Value machines_document(const std::vector<Value>& machines) {
  Value doc = Value::object();
  doc["schema_version"] = 1;
  doc["machines"] = Value::array();
  for (const auto& m : machines) doc["machines"].push_back(m);
  return doc;
}

std::int64_t revision_of(const Value& project) { return field(project, "revision").get<std::int64_t>(); }

std::string text_member(const Value& map, std::string_view key) {
  const Value& v = field(map, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The refusal of a change to an approved plate.
CamError approved_plate_error(const Value& plate) {
  return CamError("Arkusz \u201e" + text_member(plate, "name") +
                  "\u201d jest zatwierdzony i nie może być zmieniony. Wprowadź poprawkę na nowym, "
                  "niezatwierdzonym arkuszu.");
}

}  // namespace

Store::Store(const stdfs::path& directory) : impl_(std::make_unique<Impl>()) {
  stdfs::create_directories(directory);
  impl_->directory = stdfs::canonical(stdfs::absolute(directory));
  // Temporary files of saves killed half-way before this process started (the server holds the folder's lock
  // by now, so no other program saves here; a younger file may be a save of this process).
  for (const stdfs::path& dir : {impl_->directory, impl_->directory / "projects"}) {
    zv::fs::remove_leftovers(dir, ".save-", "");
    zv::fs::remove_leftovers(dir, ".backup-", "");
  }
  // And those of the project export, which writes the autosave by itself.
  zv::fs::remove_atomic_write_leftovers(impl_->directory / "projekt.zvcam.json");
  impl_->settings_path = impl_->directory / "machines.json";
  if (stdfs::exists(impl_->settings_path)) {
    const Value data = read_json(impl_->settings_path);
    const Value& list = field(data, "machines");
    if (!list.is_array()) throw CamError(std::string(kInvalidMachines));
    for (const auto& raw : list) impl_->machines.push_back(normalize_machine(raw));
  } else {
    impl_->machines.push_back(normalize_machine(default_machine()));
  }
  std::unordered_set<std::string> ids;
  for (const auto& m : impl_->machines) {
    if (!ids.insert(m["id"].get<std::string>()).second) throw CamError(std::string(kInvalidMachines));
  }
  if (impl_->machines.empty()) throw CamError(std::string(kInvalidMachines));

  impl_->active_path = impl_->directory / "active.json";
  impl_->autosave_path = impl_->directory / "projekt.zvcam.json";
  if (stdfs::exists(impl_->active_path)) {
    const Value active = read_json(impl_->active_path);
    const std::string id = identifier(field(active, "project_id"));
    impl_->project = normalize_project(read_json(project_path(Value(id))));
    machine(text_member(impl_->project, "machine_id"));
  } else {
    impl_->project = blank_project("Nowy projekt CAM", impl_->machines.front()["id"].get<std::string>());
    persist();
  }
  impl_->count_all();
}

Store::~Store() = default;
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;

const stdfs::path& Store::directory() const { return impl_->directory; }
const stdfs::path& Store::settings_path() const { return impl_->settings_path; }
const stdfs::path& Store::active_path() const { return impl_->active_path; }
const stdfs::path& Store::autosave_path() const { return impl_->autosave_path; }
const std::vector<Value>& Store::machines() const { return impl_->machines; }
const Value& Store::project() const { return impl_->project; }
void Store::set_project(Value project) {
  impl_->project = std::move(project);
  impl_->fingerprints.clear();
  impl_->all_changed();
  impl_->count_all();
  zv::platform::merge_freed_memory();  // the previous project was freed here, not in the next edit
}

stdfs::path Store::project_path(const Value& uid) const {
  return impl_->directory / "projects" / (identifier(uid) + ".zvcam.json");
}

const Value& Store::machine(std::string_view uid) const {
  const std::string wanted = uid.empty() ? text_member(impl_->project, "machine_id") : std::string(uid);
  const Value* found = find_machine(impl_->machines, wanted);
  if (found == nullptr) throw CamError(std::string(kMissingMachine));
  return *found;
}

void Store::write_project_files(const Value& project, const std::function<void()>& while_writing) {
  PiecedText text;
  impl_->project_text(project, text);
  replace_with_texts({{project_path(field(project, "id")), &text}, {impl_->autosave_path, &text, true}}, while_writing,
                     &impl_->releaser);
}

std::uint64_t Store::plate_version(std::string_view plate_id) const { return impl_->version(std::string(plate_id)); }

LimitCounts Store::limit_counts() const { return impl_->counts; }

void Store::persist() {
  const Value& project = impl_->project;
  PiecedText text;
  impl_->project_text(project, text);
  const WholeText machines_text(pretty_text(machines_document(impl_->machines)));
  Value active = Value::object();
  active["project_id"] = field(project, "id");
  const WholeText active_text(pretty_text(active));
  replace_with_texts({{project_path(field(project, "id")), &text},
                      {impl_->autosave_path, &text, true},
                      {impl_->settings_path, &machines_text},
                      {impl_->active_path, &active_text}},
                     {}, &impl_->releaser);
}

void Store::wait_for_writes() const { impl_->releaser.wait(); }

void Store::expect_revision(const Value& revision) const {
  const Value& stored = field(impl_->project, "revision");
  bool match = false;
  if (revision.is_number() && stored.is_number()) {
    if (revision.is_number_integer() && stored.is_number_integer()) {
      match = revision.is_number_unsigned()
                  ? (stored.get<std::int64_t>() >= 0 &&
                     revision.get<std::uint64_t>() == static_cast<std::uint64_t>(stored.get<std::int64_t>()))
                  : revision.get<std::int64_t>() == stored.get<std::int64_t>();
    } else {
      match = revision.get<double>() == stored.get<double>();
    }
  }
  if (!match) throw ConflictError(std::string(kConflict));
}

void Store::update(const Value& raw, const Value& base_revision) {
  expect_revision(base_revision);
  store_next(normalize_project(raw));
}

void Store::update_normalised(Value next, const Value& base_revision) {
  expect_revision(base_revision);
  store_next(std::move(next));
}

void Store::store_next(Value next) {
  const Value& current = impl_->project;
  if (next["id"] != field(current, "id")) {
    throw CamError("Zmiana identyfikatora aktywnego projektu nie jest dozwolona.");
  }
  const Value& next_machine = machine(next["machine_id"].get<std::string>());

  std::unordered_map<std::string, const Value*> stored_by_id;
  for (const auto& plate : field(current, "plates")) stored_by_id.emplace(text_member(plate, "id"), &plate);
  std::unordered_map<std::string, Value*> next_by_id;
  for (auto& plate : next["plates"]) next_by_id.emplace(plate["id"].get<std::string>(), &plate);

  std::unordered_map<std::string, std::string> next_fingerprints;
  const auto fingerprint_of_next = [&](const std::string& id) -> const std::string& {
    auto it = next_fingerprints.find(id);
    if (it == next_fingerprints.end()) {
      it = next_fingerprints.emplace(id, plate_fingerprint(*next_by_id.at(id), next_machine)).first;
    }
    return it->second;
  };

  for (const auto& stored : field(current, "plates")) {
    const std::string saved = text_member(stored, "saved_fingerprint");
    if (saved.empty()) continue;
    const std::string id = text_member(stored, "id");
    if (next_by_id.count(id) == 0 || fingerprint_of_next(id) != saved) {
      throw approved_plate_error(stored);
    }
  }

  const Value& current_machine = machine();
  for (auto& plate : next["plates"]) {
    const std::string id = plate["id"].get<std::string>();
    std::string saved;
    std::string approved;
    const auto it = stored_by_id.find(id);
    if (it != stored_by_id.end()) {
      const Value& stored = *it->second;
      const std::string stored_saved = text_member(stored, "saved_fingerprint");
      const std::string stored_approved = text_member(stored, "approved_at");
      // Plates without approval members need no comparison: both stay empty either way.
      if (!stored_saved.empty() || !stored_approved.empty()) {
        auto cached = impl_->fingerprints.find(id);
        if (cached == impl_->fingerprints.end()) {
          cached = impl_->fingerprints.emplace(id, plate_fingerprint(stored, current_machine)).first;
        }
        if (fingerprint_of_next(id) == cached->second) {
          saved = stored_saved;
          approved = stored_approved;
        }
      }
    }
    plate["saved_fingerprint"] = saved;
    plate["approved_at"] = approved;
  }

  next["revision"] = revision_of(current) + 1;
  // The kept plate texts are made for `next`; they count as changed again when it is not stored.
  impl_->all_changed();
  try {
    write_project_files(next, {});
  } catch (...) {
    impl_->all_changed();
    throw;
  }
  impl_->project = std::move(next);
  impl_->fingerprints = std::move(next_fingerprints);
  impl_->count_all();
  zv::platform::merge_freed_memory();  // the previous project was freed here, not in the next edit
}

void Store::update_in_place(const Value& base_revision, std::string_view plate_id,
                            const std::function<Undo(Value& project)>& edit, const std::function<void()>& while_writing,
                            std::optional<std::size_t> element_index) {
  expect_revision(base_revision);
  Value& project = impl_->project;
  const std::uint64_t version_before = impl_->version(std::string(plate_id));
  Undo undo = edit(project);
  impl_->plate_changed(plate_id);
  Value revision = field(project, "revision");
  struct Edited {
    std::optional<detail::ProjectTexts::EditedElement>& edited;
    ~Edited() { edited.reset(); }
  } edited{impl_->texts.edited};
  Value* plate = nullptr;
  std::size_t plate_index = 0;
  std::optional<LimitCounts> counted;
  try {
    for (auto& p : project["plates"]) {
      const Value& id = field(p, "id");
      if (id.is_string() && id.get_ref<const std::string&>() == plate_id) {
        plate = &p;
        break;
      }
      ++plate_index;
    }
    if (plate == nullptr) throw CamError("Nie znaleziono płyty.");
    if (!text_member(*plate, "saved_fingerprint").empty()) {
      throw approved_plate_error(*plate);
    }
    // An approval time without a fingerprint (a hand-edited file) does not outlive a change of the plate.
    if (!text_member(*plate, "approved_at").empty()) {
      Value& approved_at = (*plate)["approved_at"];
      undo = [undo = std::move(undo), slot = &approved_at, previous = approved_at]() mutable {
        slot->swap(previous);
        if (undo) undo();
      };
      approved_at = "";
    }
    project["revision"] = revision_of(project) + 1;
    if (element_index)
      impl_->texts.edited = detail::ProjectTexts::EditedElement{std::string(plate_id), *element_index, version_before};
    // The plate is counted again while the device takes the files.
    write_project_files(project, [&] {
      counted = plate_counts(*plate);
      if (while_writing) while_writing();
    });
  } catch (...) {
    project["revision"].swap(revision);
    if (undo) undo();
    impl_->plate_changed(plate_id);
    throw;
  }
  // Stored: nothing from here on takes the edit back.
  impl_->recount(plate_index, counted ? *counted : plate_counts(*plate));
  impl_->fingerprints.erase(std::string(plate_id));
  undo = nullptr;                      // what the edit replaced
  zv::platform::merge_freed_memory();  // freed here, not in the next edit
}

void Store::replace_project(const Value& raw, const Value& base_revision) {
  expect_revision(base_revision);
  Value next = normalize_project(raw);
  next["id"] = new_id();
  next["revision"] = revision_of(impl_->project) + 1;
  machine(next["machine_id"].get<std::string>());
  for (auto& plate : next["plates"]) {
    plate["saved_fingerprint"] = "";
    plate["approved_at"] = "";
  }
  impl_->all_changed();
  try {
    PiecedText text;
    impl_->project_text(next, text);
    Value active = Value::object();
    active["project_id"] = next["id"];
    const WholeText active_text(pretty_text(active));
    replace_with_texts(
        {{project_path(next["id"]), &text}, {impl_->autosave_path, &text, true}, {impl_->active_path, &active_text}},
        {}, &impl_->releaser);
  } catch (...) {
    impl_->all_changed();
    throw;
  }
  impl_->project = std::move(next);
  impl_->fingerprints.clear();
  impl_->count_all();
  zv::platform::merge_freed_memory();  // the previous project was freed here, not in the next edit
}

void Store::save_machine(const Value& raw, const Value& base_revision) {
  expect_revision(base_revision);
  Value saved = normalize_machine(raw);
  std::vector<Value> machines = impl_->machines;
  bool replaced = false;
  for (auto& m : machines) {
    if (m["id"] == saved["id"]) {
      m = saved;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    if (machines.size() >= 30) throw CamError("Można zapisać maks. 30 maszyn.");
    machines.push_back(saved);
  }
  Value project = impl_->project;
  project["machine_id"] = saved["id"];
  project["revision"] = revision_of(project) + 1;
  const WholeText settings_text(pretty_text(machines_document(machines)));
  // The plates are as they were; only the project's own members change.
  PiecedText text;
  impl_->project_text(project, text);
  replace_with_texts({{impl_->settings_path, &settings_text},
                      {project_path(project["id"]), &text},
                      {impl_->autosave_path, &text, true}},
                     {}, &impl_->releaser);
  impl_->machines = std::move(machines);
  impl_->project = std::move(project);
  impl_->all_changed();  // another machine: whatever depends on it is made again
  impl_->count_all();
  zv::platform::merge_freed_memory();  // the previous project was freed here, not in the next edit
}

}  // namespace zv::cam
