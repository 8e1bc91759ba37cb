/*
 * Starts a workspace with material_settings as an empty JSON object, not null.
 */
#include "zelvaro/app/model/workspace_state.h"

#include <nlohmann/json.hpp>

namespace zv::app {

WorkspaceState::WorkspaceState() : material_settings(json::Value::object()) {}

}  // namespace zv::app
