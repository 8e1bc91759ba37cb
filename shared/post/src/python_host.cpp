// The embedded interpreter that runs package entry files, and the conversion of JSON-shaped values
// between C++ and Python.

#include <pybind11/embed.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>

#include "package_internal.h"
#include "zelvaro/fs/fs.h"

namespace py = pybind11;

// Packages raise `postprocessor_manager.PostprocessorError` to report a failure in their own words.
PYBIND11_EMBEDDED_MODULE(postprocessor_manager, m) {
  PyObject* type = PyErr_NewException("postprocessor_manager.PostprocessorError", PyExc_RuntimeError, nullptr);
  if (!type) throw py::error_already_set();
  m.add_object("PostprocessorError", py::reinterpret_steal<py::object>(type));
}

namespace zv::post {

namespace {

std::once_flag g_interpreter_once;
// The exception class packages raise; kept for the life of the process (the interpreter is never
// finalised, so it is never released).
PyObject* g_postprocessor_error = nullptr;

constexpr int kMaxResultDepth = 64;

struct NotJson {};

// A path as Python text: the file system's own bytes decoded the way Python decodes them.
py::object path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  return py::str(zv::fs::to_utf8(p));
#else
  return py::module_::import("os").attr("fsdecode")(py::bytes(p.native()));
#endif
}

py::object path_object(const std::filesystem::path& p) {
  return py::module_::import("pathlib").attr("Path")(path_text(p));
}

py::object to_python(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      return py::none();
    case json::Value::value_t::boolean:
      return py::bool_(v.get<bool>());
    case json::Value::value_t::number_integer:
      return py::int_(v.get<std::int64_t>());
    case json::Value::value_t::number_unsigned:
      return py::int_(v.get<std::uint64_t>());
    case json::Value::value_t::number_float:
      return py::float_(v.get<double>());
    case json::Value::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      return py::reinterpret_steal<py::object>(
          PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape"));
    }
    case json::Value::value_t::array: {
      py::list out;
      for (const auto& item : v) out.append(to_python(item));
      return out;
    }
    case json::Value::value_t::object: {
      py::dict out;
      for (auto it = v.begin(); it != v.end(); ++it) out[py::str(it.key())] = to_python(it.value());
      return out;
    }
    default:
      return py::none();
  }
}

std::string utf8_of(py::handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) {
    PyErr_Clear();
    throw NotJson{};
  }
  return std::string(data, static_cast<std::size_t>(size));
}

// A value of a kind that JSON has no form for (a date, a set, an arbitrary object, a non-finite number).
struct NotCarried {};

json::Value number_of(py::handle value) {
  if (PyFloat_Check(value.ptr())) {
    double d = PyFloat_AsDouble(value.ptr());
    if (!std::isfinite(d)) throw NotCarried{};
    return d;
  }
  int overflow = 0;
  long long i = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow == 0) {
    if (i == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      throw NotJson{};
    }
    return static_cast<std::int64_t>(i);
  }
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(value.ptr());
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return static_cast<std::uint64_t>(u);
    PyErr_Clear();
  }
  double d = PyLong_AsDouble(value.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw NotJson{};
  }
  return d;
}

// The JSON key of a dict key, as json.dumps writes it.
std::string key_of(py::handle key) {
  if (PyUnicode_Check(key.ptr())) return utf8_of(key);
  if (key.is_none()) return "null";
  if (PyBool_Check(key.ptr())) return key.ptr() == Py_True ? "true" : "false";
  if (PyLong_Check(key.ptr()) || PyFloat_Check(key.ptr())) return json::py_str(number_of(key));
  throw NotCarried{};
}

// The JSON form of a value. With `drop`, map entries and list items that JSON cannot carry are left out
// (non-finite numbers among them); without it, such a value refuses the whole result. Nesting beyond the
// limit (a map that holds itself) always refuses it.
json::Value from_python(py::handle value, int depth, bool drop) {
  if (depth > kMaxResultDepth) throw NotJson{};
  PyObject* p = value.ptr();
  if (p == Py_None) return nullptr;
  if (PyBool_Check(p)) return p == Py_True;
  if (PyLong_Check(p) || PyFloat_Check(p)) return number_of(value);
  if (PyUnicode_Check(p)) return utf8_of(value);
  if (PyDict_Check(p)) {
    json::Value out = json::Value::object();
    for (auto item : py::reinterpret_borrow<py::dict>(value)) {
      try {
        std::string key = key_of(item.first);
        json::Value converted = from_python(item.second, depth + 1, drop);
        out[key] = std::move(converted);
      } catch (const NotCarried&) {
        if (!drop) throw;
      }
    }
    return out;
  }
  if (PyList_Check(p) || PyTuple_Check(p)) {
    json::Value out = json::Value::array();
    for (auto item : value) {
      try {
        out.push_back(from_python(item, depth + 1, drop));
      } catch (const NotCarried&) {
        if (!drop) throw;
      }
    }
    return out;
  }
  // Path objects (any os.PathLike) become their text.
  if (PyObject_HasAttrString(p, "__fspath__")) {
    PyObject* text = PyOS_FSPath(p);
    if (!text) {
      PyErr_Clear();
      throw NotCarried{};
    }
    auto owned = py::reinterpret_steal<py::object>(text);
    if (!PyUnicode_Check(text)) throw NotCarried{};
    return utf8_of(owned);
  }
  throw NotCarried{};
}

// str(exception), or its type name when even that fails.
std::string exception_text(const py::error_already_set& e) {
  try {
    return py::str(e.value()).cast<std::string>();
  } catch (...) {
    try {
      return py::str(e.type().attr("__name__")).cast<std::string>();
    } catch (...) {
      return "?";
    }
  }
}

}  // namespace

bool generators_available() { return true; }

void ensure_interpreter() {
  std::call_once(g_interpreter_once, [] {
    if (!Py_IsInitialized()) {
      // Text and file names in UTF-8 whatever the locale: under the C locale Python would otherwise
      // decode paths as ASCII, so a package could neither write nor return the path of an order
      // folder with Polish letters.
      PyPreConfig preconfig;
      PyPreConfig_InitPythonConfig(&preconfig);
      preconfig.utf8_mode = 1;
      const PyStatus status = Py_PreInitialize(&preconfig);
      if (PyStatus_Exception(status)) Py_ExitStatusException(status);
      // Python must not take over SIGINT; no program folder on sys.path.
      py::initialize_interpreter(false, 0, nullptr, false);
    } else {
      PyGILState_Ensure();
    }
    // pybind11 must create its internals here, under the lock of the starting thread: made lazily by the
    // first gil_scoped_acquire of another thread, they keep a thread state that is freed at once.
    py::detail::get_internals();
    py::object type = py::module_::import("postprocessor_manager").attr("PostprocessorError");
    g_postprocessor_error = type.release().ptr();
    // Every caller takes the lock for its own call; the starting thread keeps none.
    PyEval_SaveThread();
  });
}

struct LoadedModule::Impl {
  PyObject* module = nullptr;  // owned reference, released under the interpreter lock
  ~Impl() { Py_XDECREF(module); }
};

LoadedModule::LoadedModule(std::unique_ptr<Impl> impl, std::string module_name)
    : impl_(std::move(impl)), module_name_(std::move(module_name)) {}

LoadedModule::~LoadedModule() {
  py::gil_scoped_acquire gil;
  impl_.reset();
}

bool LoadedModule::has_callable(std::string_view name) const {
  py::gil_scoped_acquire gil;
  PyObject* attr = PyObject_GetAttrString(impl_->module, std::string(name).c_str());
  if (!attr) {
    PyErr_Clear();
    return false;
  }
  bool callable = PyCallable_Check(attr) != 0;
  Py_DECREF(attr);
  return callable;
}

namespace detail {

std::shared_ptr<LoadedModule> load_entry_module(const std::string& module_name, const std::filesystem::path& entry_path,
                                                const std::string& source) {
  ensure_interpreter();
  py::gil_scoped_acquire gil;
  py::object sys_modules = py::module_::import("sys").attr("modules");
  py::object module;
  py::object filename;
  try {
    py::object util = py::module_::import("importlib.util");
    filename = path_text(entry_path);
    py::object spec = util.attr("spec_from_file_location")(module_name, filename);
    if (spec.is_none() || spec.attr("loader").is_none())
      throw PostprocessorError("Nie można załadować pliku postprocesora.");
    module = util.attr("module_from_spec")(spec);
  } catch (const py::error_already_set&) {
    throw PostprocessorError("Nie można załadować pliku postprocesora.");
  }
  try {
    sys_modules[py::str(module_name)] = module;
    // Compile the bytes whose digest was checked, not whatever the file holds by now.
    py::object builtins = py::module_::import("builtins");
    py::object code = builtins.attr("compile")(py::bytes(source), filename, "exec", 0, true);
    builtins.attr("exec")(code, module.attr("__dict__"));
  } catch (const py::error_already_set& e) {
    std::string text = exception_text(e);
    try {
      py::object current = sys_modules.attr("get")(py::str(module_name));
      if (current.is(module)) sys_modules.attr("pop")(py::str(module_name));
    } catch (const py::error_already_set&) {
    }
    throw PostprocessorError("Błąd uruchomienia postprocesora: " + text);
  }
  auto impl = std::make_unique<LoadedModule::Impl>();
  impl->module = module.release().ptr();
  return std::make_shared<LoadedModule>(std::move(impl), module_name);
}

EntryResult call_entry(const LoadedModule& loaded, std::string_view function,
                       const std::vector<KeywordArgument>& arguments, bool drop_unsupported) {
  ensure_interpreter();
  py::gil_scoped_acquire gil;
  py::object result;
  try {
    py::object fn = py::reinterpret_borrow<py::object>(loaded.impl().module).attr(std::string(function).c_str());
    py::dict kwargs;
    for (const auto& argument : arguments) {
      py::object value =
          argument.path ? path_object(*argument.path) : (argument.value ? to_python(*argument.value) : py::none());
      kwargs[py::str(argument.name)] = value;
    }
    result = fn(**kwargs);
  } catch (const py::error_already_set& e) {
    bool ours = g_postprocessor_error && e.matches(g_postprocessor_error);
    throw EntryFailure(ours, exception_text(e));
  }
  EntryResult out;
  out.is_map = PyDict_Check(result.ptr()) != 0;
  if (out.is_map) {
    try {
      out.json = from_python(result, 0, drop_unsupported);
    } catch (const NotJson&) {
      out.json.reset();
    } catch (const NotCarried&) {
      out.json.reset();
    } catch (const py::error_already_set&) {
      out.json.reset();
    }
  }
  return out;
}

}  // namespace detail

}  // namespace zv::post
