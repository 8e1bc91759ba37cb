zv_add_fuzz_target(dxf_parser SOURCE "${CMAKE_CURRENT_LIST_DIR}/dxf_parser_fuzz.cpp" LIBS zv_parts
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fixtures/dxf")
zv_add_fuzz_target(layer_rules SOURCE "${CMAKE_CURRENT_LIST_DIR}/layer_rules_fuzz.cpp" LIBS zv_parts
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fixtures/dxf/layer_names")
