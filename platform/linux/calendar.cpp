/*
 * Splits a time into UTC or local calendar fields without the C library's shared buffer.
 */
#include "zelvaro/platform/calendar.h"

namespace zv::platform {

std::tm utc_calendar(std::time_t moment) {
  std::tm out{};
  ::gmtime_r(&moment, &out);
  return out;
}

std::tm local_calendar(std::time_t moment) {
  std::tm out{};
  ::localtime_r(&moment, &out);
  return out;
}

}  // namespace zv::platform
