zv_add_fuzz_target(workspace SOURCE "${CMAKE_CURRENT_LIST_DIR}/workspace_fuzz.cpp" LIBS zv_app_model
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/workspace")
