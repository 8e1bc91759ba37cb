# Run by ctest before the tests (see zv_add_test_suite): lists the test program's cases and writes one ctest test
# per gtest suite, which runs that suite's cases in one process (--gtest_filter=<suite>.*). A process start of a
# sanitized test program costs 0.1-0.4 s of CPU, as much as many cases take, and cases of one suite can share
# what they set up once (a browser, say).
#
# zv_write_test_groups(<ctest file> <name> <timeout per case> <labels> <working dir> <program> [env...])
function(zv_write_test_groups out name case_timeout labels workdir exe)
  set(env ${ARGN})
  execute_process(COMMAND /usr/bin/env ${env} "${exe}" --gtest_list_tests
                  WORKING_DIRECTORY "${workdir}"
                  TIMEOUT 60
                  OUTPUT_VARIABLE listing
                  ERROR_VARIABLE errors
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE "${out}")
    message(FATAL_ERROR "listing the tests of ${exe} failed (${rc}):\n${listing}\n${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
    elseif(suite AND line MATCHES "^  [^ ]")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
  set(script "# Written by zv_write_test_groups from ${exe} --gtest_list_tests\n")
  foreach(suite IN LISTS suites)
    # The time-out covers every case of the suite at its own limit, up to half an hour.
    math(EXPR timeout "${case_timeout} * ${count_${suite}}")
    if(timeout GREATER 1800)
      set(timeout 1800)
    endif()
    set(command "/usr/bin/env")
    foreach(e IN LISTS env)
      string(APPEND command " [==[${e}]==]")
    endforeach()
    string(APPEND script
      "add_test([==[${name}.${suite}]==] ${command} ZV_ALL_SKIPPED_EXIT=77 [==[${exe}]==] "
      "[==[--gtest_filter=${suite}.*]==] --gtest_color=no)\n"
      "set_tests_properties([==[${name}.${suite}]==] PROPERTIES LABELS [==[${labels}]==] TIMEOUT ${timeout} "
      "SKIP_RETURN_CODE 77 WORKING_DIRECTORY [==[${workdir}]==])\n")
  endforeach()
  file(WRITE "${out}" "${script}")
endfunction()
