zv_add_fuzz_target(json SOURCE "${CMAKE_CURRENT_LIST_DIR}/json_fuzz.cpp" LIBS zv_base
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/json")
zv_add_fuzz_target(numbers SOURCE "${CMAKE_CURRENT_LIST_DIR}/numbers_fuzz.cpp" LIBS zv_base
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/numbers")
zv_add_fuzz_target(base64 SOURCE "${CMAKE_CURRENT_LIST_DIR}/base64_fuzz.cpp" LIBS zv_base
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/base64")
