zv_add_fuzz_target(sheet_dxf SOURCE "${CMAKE_CURRENT_LIST_DIR}/sheet_dxf_fuzz.cpp" LIBS zv_parts
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/sheet_dxf")
