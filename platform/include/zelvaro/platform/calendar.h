#pragma once
// The calendar time of a moment, in UTC or in the machine's time zone; safe on any thread.
#include <ctime>

namespace zv::platform {

std::tm utc_calendar(std::time_t moment);
std::tm local_calendar(std::time_t moment);

}  // namespace zv::platform
