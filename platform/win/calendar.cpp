/*
 * Splits a time_t into UTC or local calendar fields without the C library's shared static buffer.
 */
#include "zelvaro/platform/calendar.h"

namespace zv::platform {

std::tm utc_calendar(std::time_t moment) {
  std::tm out{};
  ::gmtime_s(&out, &moment);
  return out;
}

std::tm local_calendar(std::time_t moment) {
  std::tm out{};
  ::localtime_s(&out, &moment);
  return out;
}

}  // namespace zv::platform
