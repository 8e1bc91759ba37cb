zv_add_fuzz_target(private_store SOURCE "${CMAKE_CURRENT_LIST_DIR}/private_store_fuzz.cpp" LIBS zv_production
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/private_store")
zv_add_fuzz_target(bridge_names SOURCE "${CMAKE_CURRENT_LIST_DIR}/bridge_names_fuzz.cpp" LIBS zv_bridge
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/bridge_names")
