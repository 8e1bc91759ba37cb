// The services behind the API and the platform's folder chooser.
#include <nlohmann/json.hpp>

#include <chrono>

#include "zelvaro/cam/server/application.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::cam::server {

CamEngine default_engine() {
    CamEngine engine;
    // Sheet import, offcut strips, re-layout, vector edits and toolpath planning are bound here as the
    // module provides them; an operation whose service is missing answers that it is not available.
    engine.regular_remainder = [](const Value&) { return Value(); };
    return engine;
}

FolderChooser default_folder_chooser() {
    return [](const std::filesystem::path& start) -> std::string {
        const auto exe = zv::platform::executable_path();
        // Only the desktop program has the folder-dialog mode.
        if (!exe || exe->filename() != "Zelvaro") throw std::runtime_error("brak okna wyboru folderu w tym programie");
        zv::platform::SpawnSpec spec;
        spec.argv = {zv::fs::to_utf8(*exe), "--zelvaro-folder-dialog"};
        spec.env_overrides["ZELVARO_INITIAL_FOLDER"] = zv::fs::to_utf8(start);
        const auto result = zv::platform::run(spec, std::chrono::hours(24 * 365));
        if (result.exit_code != 0)
            throw std::runtime_error("okno wyboru folderu zakończyło się kodem " + zv::text::integer(result.exit_code));
        return zv::text::trim_unicode(zv::text::decode_utf8_replace(result.out));
    };
}

}  // namespace zv::cam::server
