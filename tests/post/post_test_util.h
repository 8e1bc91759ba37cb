#pragma once
// Small helpers shared by the postprocessor test files.

#include <filesystem>
#include <string>

#include "zelvaro/post/postprocessor_manager.h"

namespace zv::testing {

// The message of the PostprocessorError the call raises, or "" when it passes.
template <class F>
std::string postprocessor_refusal(F&& f) {
  try {
    f();
    return "";
  } catch (const zv::post::PostprocessorError& e) {
    return e.what();
  }
}

}  // namespace zv::testing
