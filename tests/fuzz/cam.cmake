zv_add_fuzz_target(cam_model SOURCE "${CMAKE_CURRENT_LIST_DIR}/cam_model_fuzz.cpp" LIBS zv_cam
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/cam")
zv_add_fuzz_target(cam_sheet_import SOURCE "${CMAKE_CURRENT_LIST_DIR}/cam_sheet_import_fuzz.cpp" LIBS zv_cam
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/cam_sheet_import")
