#pragma once
// Binding the machine programs of a postprocessor run to the part labels of an import workspace.

#include <filesystem>
#include <string_view>

#include "zelvaro/json/json.h"

namespace zv::labels {

// Reads "ETYKIETY_DANE.json" of the project folder (its parent when the folder is "obrobki_dodatkowe"),
// binds the files of the generator's result to the elements, writes "CNC_PROGRAMS.json", sets
// label_metadata.cnc_filename in "ELEMENTY_PRODUKCJA.json" and rebuilds the label PDFs in "ETYKIETY".
// Does nothing without the label data file. Every failure leaves as an exception with a Polish message;
// each file is replaced in one step, so none is ever left half-written. Calls for the same folder from
// different threads run one after another.
void update_program_labels(const std::filesystem::path& project, const json::Value& result,
                           std::string_view postprocessor_id);

}  // namespace zv::labels
