# Build helpers shared by every module folder.

# Adds each directory matching the glob pattern (relative to the current source dir) that has a CMakeLists.txt.
function(zv_add_subdirs pattern)
  file(GLOB _dirs LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${pattern}")
  list(SORT _dirs)
  foreach(_d IN LISTS _dirs)
    if(IS_DIRECTORY "${_d}" AND EXISTS "${_d}/CMakeLists.txt")
      add_subdirectory("${_d}")
    endif()
  endforeach()
endfunction()

# Compiler flags for the whole tree.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# The developer and test build refuses warnings in the project's own code; third-party headers come in as system
# headers, so their warnings never count.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT ZV_FUZZ)
  set(_zv_werror_default ON)
else()
  set(_zv_werror_default OFF)
endif()
option(ZV_WERROR "Treat compiler warnings in the project's code as errors" ${_zv_werror_default})
if(ZV_WERROR)
  add_compile_options(-Werror)
endif()
# In a unity build every source but the batch file counts as a header to GCC, so a class of one source that holds a
# type from that source's anonymous namespace draws the header warning meant for types shared between files.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
if(ZV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
elseif(ZV_SANITIZE)
  set(ZV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${ZV_SANITIZE_FLAGS})
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Line tables are all a sanitizer report or a debugger's backtrace needs for file, line and function; full
    # debug info of the JSON and test templates cost the test build a tenth of its compile time and most of its
    # link time. The option comes after the configuration's -g, so it wins.
    add_compile_options(-gline-tables-only)
    # LLVM's linker links the large instrumented test programs several times faster than the default one.
    find_program(ZV_LLD ld.lld)
    if(ZV_LLD)
      add_link_options(-fuse-ld=lld)
    endif()
  endif()
endif()

# The clang test build precompiles the standard and JSON headers once (see zv_precompile_headers): every library
# and program of that build is a position-independent executable or a static library linked only into one, so all
# of them compile as -fPIE and one precompiled header serves them all (clang refuses a header compiled for another
# code model). For the same reason all of them compile with -pthread, which programs on threads already have.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND ZV_SANITIZE AND ZV_LLD AND NOT ZV_FUZZ AND NOT WIN32)
  set(_zv_pch_default ON)
else()
  set(_zv_pch_default OFF)
endif()
option(ZV_PCH "Precompile the standard and JSON headers for every target of the clang test build" ${_zv_pch_default})
if(ZV_PCH)
  set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fPIE> $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
  # The object of a precompiled header holds every inline function of the headers, used or not, and one of
  # libstdc++'s (a private constructor of std::filesystem::path) calls a function the shared library does not
  # export. The linker drops what no one calls, and keeps the header objects' functions out of a program's
  # exported symbols (the web-view worker exports its own for GTK), so that unused code is never linked.
  add_link_options(-Wl,--gc-sections -Wl,--exclude-libs,libzv_lib_pch_code.a:libzv_test_pch_code.a)
endif()

get_filename_component(ZV_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(ZV_SOURCE_ROOT "${ZV_SOURCE_ROOT}" CACHE INTERNAL "")
set(ZV_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${ZV_SOURCE_ROOT}/tests/lsan.supp:print_suppressions=0"
    CACHE INTERNAL "")

# zv_library(<name> [LIBS <public libs>...] [PRIVATE_LIBS ...])
# A static library from src/*.cpp of the current folder, exporting include/ of the current folder.
function(zv_library name)
  cmake_parse_arguments(A "" "" "LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                     PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# zv_add_test_suite(<name> [LABELS l...] [SOURCES f...] [LIBS lib...] [TIMEOUT s] [NO_LEAK_CHECK] [PER_CASE])
# One test executable per folder. Without SOURCES, every *_test.cpp of the current folder. ctest runs each gtest
# suite of it as one test (<name>.<suite>), its cases in one process; with PER_CASE each case is a test of its own.
# TIMEOUT is the limit of one case.
function(zv_add_test_suite name)
  if(NOT ZV_BUILD_TESTS OR ZV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "NO_LEAK_CHECK;PER_CASE" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  endif()
  # A source that is listed but not written yet must not break the configuration of the whole tree.
  set(_existing)
  foreach(_s IN LISTS A_SOURCES)
    if(NOT IS_ABSOLUTE "${_s}")
      set(_s "${CMAKE_CURRENT_SOURCE_DIR}/${_s}")
    endif()
    if(EXISTS "${_s}")
      list(APPEND _existing "${_s}")
    else()
      message(WARNING "test suite ${name}: missing source ${_s}")
    endif()
  endforeach()
  set(A_SOURCES ${_existing})
  if(NOT A_SOURCES)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(test_${name} ${A_SOURCES})
  target_link_libraries(test_${name} PRIVATE zv_test_main zv_test_support ${A_LIBS})
  if(WIN32)
    target_precompile_headers(test_${name} PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <string> <vector> <filesystem>)
    # Under wine one process start costs about a second: each suite is one test that runs all of its cases.
    add_test(NAME ${name} COMMAND test_${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 900
                         ENVIRONMENT "ZV_SOURCE_DIR=Z:${ZV_SOURCE_ROOT};WINEDEBUG=-all")
    return()
  endif()
  target_precompile_headers(test_${name} REUSE_FROM zv_test_pch)
  set(_env ${ZV_SANITIZER_ENV} "ZV_SOURCE_DIR=${ZV_SOURCE_ROOT}")
  if(A_NO_LEAK_CHECK)
    list(TRANSFORM _env REPLACE "detect_leaks=1" "detect_leaks=0")
  endif()
  if(A_PER_CASE)
    # gtest_discover_tests flattens list-valued PROPERTIES, so the environment travels through the
    # emulator command (env VAR=... <test>), which serves both discovery and every test run.
    set_property(TARGET test_${name} PROPERTY CROSSCOMPILING_EMULATOR "/usr/bin/env;${_env}")
    string(REPLACE ";" "\\;" _labels "${A_LABELS}")
    gtest_discover_tests(test_${name}
      TEST_PREFIX "${name}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${_labels}" TIMEOUT ${A_TIMEOUT})
    return()
  endif()
  # One ctest test per gtest suite (see ZvTestGroups.cmake), listed when ctest starts and the program is newer
  # than the list.
  set(_list "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_suites.cmake")
  set(_args "[==[${_list}]==] [==[${name}]==] ${A_TIMEOUT} [==[${A_LABELS}]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==]")
  string(APPEND _args " [==[$<TARGET_FILE:test_${name}>]==]")
  foreach(_e IN LISTS _env)
    string(APPEND _args " [==[${_e}]==]")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_suites_include.cmake" CONTENT
"if(EXISTS [==[$<TARGET_FILE:test_${name}>]==])
  if(NOT EXISTS [==[${_list}]==] OR [==[$<TARGET_FILE:test_${name}>]==] IS_NEWER_THAN [==[${_list}]==])
    include([==[${ZV_SOURCE_ROOT}/cmake/ZvTestGroups.cmake]==])
    zv_write_test_groups(${_args})
  endif()
  include([==[${_list}]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_suites_include.cmake")
endfunction()

# zv_add_fuzz_target(<name> SOURCE <file> [LIBS ...] [CORPUS <dir>])
# With ZV_FUZZ: a libFuzzer binary fuzz_<name>. Otherwise (tests on): the target joins the one program
# fuzz_replay (see zv_add_fuzz_replay), and the test fuzz_replay.<name> runs every file of its seed corpus once.
function(zv_add_fuzz_target name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(ZV_FUZZ)
    add_executable(fuzz_${name} ${A_SOURCE})
    target_link_libraries(fuzz_${name} PRIVATE ${A_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  elseif(ZV_BUILD_TESTS)
    # Each entry point gets its own name, so that all of them link into one program. The name is given by a
    # generated source that includes the target's own, which keeps the target's source free of per-file flags
    # (such a source could not join a batch of a unity build).
    get_filename_component(_source "${A_SOURCE}" ABSOLUTE)
    set(_entry "${CMAKE_BINARY_DIR}/fuzz_entries/${name}.cpp")
    file(CONFIGURE OUTPUT "${_entry}" @ONLY CONTENT
"// Generated by zv_add_fuzz_target: the fuzz target @name@ under an entry point name of its own.
#define LLVMFuzzerTestOneInput zv_fuzz_entry_@name@
#include \"@_source@\"
#undef LLVMFuzzerTestOneInput
")
    set_property(GLOBAL APPEND PROPERTY ZV_FUZZ_REPLAY_NAMES ${name})
    set_property(GLOBAL APPEND PROPERTY ZV_FUZZ_REPLAY_SOURCES "${_entry}")
    set_property(GLOBAL APPEND PROPERTY ZV_FUZZ_REPLAY_LIBS ${A_LIBS})
    set_property(GLOBAL PROPERTY ZV_FUZZ_REPLAY_CORPUS_${name} "${A_CORPUS}")
  endif()
endfunction()

# zv_add_fuzz_replay(): the program fuzz_replay of every target added by zv_add_fuzz_target in the current
# folder, and one test per target with a seed corpus. One program links once instead of once per target.
function(zv_add_fuzz_replay)
  if(ZV_FUZZ OR NOT ZV_BUILD_TESTS)
    return()
  endif()
  get_property(_names GLOBAL PROPERTY ZV_FUZZ_REPLAY_NAMES)
  if(NOT _names)
    return()
  endif()
  get_property(_sources GLOBAL PROPERTY ZV_FUZZ_REPLAY_SOURCES)
  get_property(_libs GLOBAL PROPERTY ZV_FUZZ_REPLAY_LIBS)
  list(REMOVE_DUPLICATES _libs)
  set(_decls "")
  set(_table "")
  foreach(_n IN LISTS _names)
    string(APPEND _decls "extern \"C\" int zv_fuzz_entry_${_n}(const std::uint8_t* data, std::size_t size);\n")
    string(APPEND _table "    {\"${_n}\", &zv_fuzz_entry_${_n}},\n")
  endforeach()
  set(_registry "${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay_targets.cpp")
  file(CONFIGURE OUTPUT "${_registry}" @ONLY CONTENT
"// Generated by zv_add_fuzz_replay: the entry point of every fuzz target.
#include <cstddef>
#include <cstdint>

#include \"fuzz_replay_targets.h\"

@_decls@
const zv::fuzz::ReplayTarget zv::fuzz::kReplayTargets[] = {
@_table@};
const std::size_t zv::fuzz::kReplayTargetCount = sizeof(zv::fuzz::kReplayTargets) / sizeof(zv::fuzz::kReplayTargets[0]);
")
  add_executable(fuzz_replay ${_sources} "${_registry}" "${ZV_SOURCE_ROOT}/tests/fuzz/replay_main.cpp")
  target_include_directories(fuzz_replay PRIVATE "${ZV_SOURCE_ROOT}/tests/fuzz")
  target_link_libraries(fuzz_replay PRIVATE ${_libs})
  foreach(_n IN LISTS _names)
    get_property(_corpus GLOBAL PROPERTY ZV_FUZZ_REPLAY_CORPUS_${_n})
    if(_corpus)
      add_test(NAME fuzz_replay.${_n} COMMAND fuzz_replay ${_n} "${_corpus}")
      set_tests_properties(fuzz_replay.${_n} PROPERTIES LABELS "unit;fuzz" TIMEOUT 300
                           ENVIRONMENT "${ZV_SANITIZER_ENV}")
    endif()
  endforeach()
endfunction()

# zv_add_benchmark(<name> SOURCES f... [LIBS ...]): a Google Benchmark executable bench_<name>.
function(zv_add_benchmark name)
  if(NOT ZV_BUILD_BENCH OR ZV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${A_SOURCES})
  target_link_libraries(bench_${name} PRIVATE benchmark::benchmark_main ${A_LIBS})
endfunction()

# zv_precompile_headers(): with ZV_PCH, one precompiled header serves every C++ target of the tree that has no
# header of its own: the standard headers the tree uses most, nlohmann's JSON header, the project's JSON value and,
# in a build with tests, GoogleTest (the test header zv_test_pch; a unit that does not use a header's declarations
# reads next to nothing of them, while a second header would cost its own build and its own object). The header
# is built with -fpch-codegen: the inline functions and template instantiations it holds (cmake/pch_prelude*.h
# instantiates the ones nearly every unit uses) are compiled once, into the header's own object (the library
# zv_test_pch_code, or zv_lib_pch_code without tests), and the units that use the header call them there instead
# of compiling a copy each. Called once, after every folder is added.
function(zv_precompile_headers)
  if(NOT ZV_PCH)
    return()
  endif()
  if(TARGET zv_test_pch)
    set(_pch zv_test_pch)
    set(_prelude "${ZV_SOURCE_ROOT}/cmake/pch_prelude_gtest.h")
  else()
    file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/zv_lib_pch_anchor.cpp" CONTENT "// Anchors the precompiled header.\n")
    add_library(zv_lib_pch OBJECT "${CMAKE_BINARY_DIR}/zv_lib_pch_anchor.cpp")
    target_link_libraries(zv_lib_pch PRIVATE nlohmann_json::nlohmann_json)
    set(_pch zv_lib_pch)
    set(_prelude "${ZV_SOURCE_ROOT}/cmake/pch_prelude.h")
  endif()
  target_include_directories(${_pch} PRIVATE "${ZV_SOURCE_ROOT}/shared/base/include")
  target_precompile_headers(${_pch} PRIVATE
    <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdlib> <filesystem> <functional> <limits>
    <map> <memory> <mutex> <optional> <set> <stdexcept> <string> <string_view> <system_error> <thread> <utility>
    <vector> <nlohmann/json.hpp>)
  # Everything CMake's generated header includes counts as a system header, whose warnings never show. The prelude
  # (with the project's headers it includes) goes into the precompiled header through -include instead, ahead of
  # the generated header: it is compiled there as the project's own code, where warnings count.
  target_compile_options(${_pch} PRIVATE "SHELL:-Xclang -include -Xclang ${_prelude}")

  # The object of the header: the header file itself compiled with the code generation flags of the tree, each
  # function and datum in a section of its own, so that a program links only what it uses (the GoogleTest code in
  # it refers to the GoogleTest library, which only the test programs link).
  string(TOUPPER "${CMAKE_BUILD_TYPE}" _config)
  separate_arguments(_codegen_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_config}}")
  list(APPEND _codegen_flags ${ZV_SANITIZE_FLAGS} -gline-tables-only -fPIE -ffunction-sections -fdata-sections)
  target_compile_options(${_pch} PRIVATE -fpch-codegen)
  get_target_property(_dir ${_pch} BINARY_DIR)
  set(_header "${_dir}/CMakeFiles/${_pch}.dir/cmake_pch.hxx.pch")
  set(_object "${CMAKE_BINARY_DIR}/CMakeFiles/${_pch}_code.o")
  add_custom_command(OUTPUT "${_object}"
    COMMAND "${CMAKE_CXX_COMPILER}" ${_codegen_flags} -c "${_header}" -o "${_object}"
    DEPENDS "${_header}" ${_pch}
    COMMENT "Compiling the code of the precompiled header ${_pch}"
    VERBATIM)
  add_library(${_pch}_code STATIC "${_object}")
  set_target_properties(${_pch}_code PROPERTIES LINKER_LANGUAGE CXX)

  set(_dirs "${CMAKE_SOURCE_DIR}")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_subdirs DIRECTORY "${_dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subdirs})
    get_property(_targets DIRECTORY "${_dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR _t MATCHES "^zv_(lib|test)_pch(_code)?$")
        continue()
      endif()
      get_target_property(_sources ${_t} SOURCES)
      list(FILTER _sources INCLUDE REGEX "\\.(cpp|cxx|cc)$")
      if(NOT _sources)
        continue()
      endif()
      get_target_property(_reuse ${_t} PRECOMPILE_HEADERS_REUSE_FROM)
      get_target_property(_own ${_t} PRECOMPILE_HEADERS)
      if(_own)
        continue()
      elseif(NOT _reuse)
        set(_reuse ${_pch})
        target_precompile_headers(${_t} REUSE_FROM ${_reuse})
      endif()
      # Whoever links the target's objects links the code of its header.
      if(_type STREQUAL "EXECUTABLE")
        set_property(TARGET ${_t} APPEND PROPERTY LINK_LIBRARIES ${_reuse}_code)
      else()
        set_property(TARGET ${_t} APPEND PROPERTY INTERFACE_LINK_LIBRARIES "$<LINK_ONLY:${_reuse}_code>")
      endif()
    endforeach()
  endwhile()
endfunction()
