#pragma once
// The fuzz targets linked into the replay program, by name.
#include <cstddef>
#include <cstdint>

namespace zv::fuzz {

struct ReplayTarget {
  const char* name;
  int (*run)(const std::uint8_t* data, std::size_t size);
};

extern const ReplayTarget kReplayTargets[];
extern const std::size_t kReplayTargetCount;

}  // namespace zv::fuzz
