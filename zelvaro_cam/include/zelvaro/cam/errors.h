#pragma once
// Errors of the CAM module. The text of a CamError is the complete Polish message shown to the user.

#include <stdexcept>
#include <string>

namespace zv::cam {

class CamError : public std::invalid_argument {
 public:
  explicit CamError(const std::string& message) : std::invalid_argument(message) {}
};

// A save based on a stale revision of the active project.
class ConflictError : public CamError {
 public:
  using CamError::CamError;
};

}  // namespace zv::cam
