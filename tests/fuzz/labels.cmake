zv_add_fuzz_target(lamination_text SOURCE "${CMAKE_CURRENT_LIST_DIR}/lamination_text_fuzz.cpp" LIBS zv_labels
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/lamination_text")
