# The Windows build (cross-compiled with mingw-w64, see cmake/mingw-w64-x86_64.cmake): the platform layer, the
# libraries that need nothing beyond the system and their GoogleTest suites, run under wine by `make test-windows`.
# Everything that needs Tk, GEOS, cairo, libcurl, libzip, WebView2 or Python waits for Windows builds of those.

find_package(Threads REQUIRED)

# The third-party libraries cross-built by scripts/build-windows-deps: the ZvWin:: targets.
set(ZV_WIN_DEPS_PREFIX "" CACHE PATH "Prefix of scripts/build-windows-deps (scripts/build-windows-deps --print-prefix)")
if(ZV_WIN_DEPS_PREFIX)
  include(ZvWindowsDeps)
endif()

# nlohmann's JSON library is headers only; its folder alone is exposed, so the host's /usr/include (glibc's
# headers) never reaches the cross compiler.
find_path(ZV_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT ZV_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found (Debian package nlohmann-json3-dev)")
endif()
set(_zv_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_zv_host_headers}")
file(CREATE_LINK "${ZV_NLOHMANN_INCLUDE}/nlohmann" "${_zv_host_headers}/nlohmann" SYMBOLIC)
add_library(zv_nlohmann_json INTERFACE)
target_include_directories(zv_nlohmann_json SYSTEM INTERFACE "${_zv_host_headers}")
add_library(nlohmann_json::nlohmann_json ALIAS zv_nlohmann_json)

add_subdirectory(platform)
add_subdirectory(shared/base)
add_subdirectory(shared/parts)
add_subdirectory(shared/pdf)
add_subdirectory(app/win)

if(NOT ZV_BUILD_TESTS)
  return()
endif()
enable_testing()

# GoogleTest from Debian's source package, built with the cross compiler inside this build tree.
set(ZV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS "${ZV_GTEST_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest sources not found at ${ZV_GTEST_SOURCE} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${ZV_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
foreach(_t gtest gmock)
  set_property(TARGET ${_t} PROPERTY COMPILE_OPTIONS -w)
  if(NOT TARGET GTest::${_t})
    add_library(GTest::${_t} ALIAS ${_t})
  endif()
endforeach()

add_library(zv_test_support STATIC tests/support/src/testing.cpp)
target_include_directories(zv_test_support PUBLIC tests/support/include)
target_link_libraries(zv_test_support PUBLIC GTest::gtest GTest::gmock zv_base zv_platform)
target_compile_definitions(zv_test_support PRIVATE ZV_TEST_SOURCE_DIR="Z:${ZV_SOURCE_ROOT}")
add_library(zv_test_main OBJECT tests/support/src/test_main.cpp)
target_link_libraries(zv_test_main PUBLIC GTest::gtest zv_test_support)

add_subdirectory(tests/platform)
add_subdirectory(tests/base)
add_subdirectory(tests/parts)
add_subdirectory(tests/pdf)
if(ZV_WIN_DEPS_PREFIX)
  add_subdirectory(tests/win_deps)
endif()
