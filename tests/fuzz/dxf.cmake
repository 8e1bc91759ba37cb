zv_add_fuzz_target(dxf_groups SOURCE "${CMAKE_CURRENT_LIST_DIR}/dxf_groups_fuzz.cpp" LIBS zv_dxf zv_base
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/dxf_groups")
