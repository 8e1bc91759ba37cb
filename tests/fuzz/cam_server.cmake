zv_add_fuzz_target(cam_http SOURCE "${CMAKE_CURRENT_LIST_DIR}/cam_http_fuzz.cpp" LIBS zv_cam_server zv_cam zv_base
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/cam_http")
zv_add_fuzz_target(cam_exchange SOURCE "${CMAKE_CURRENT_LIST_DIR}/cam_exchange_fuzz.cpp"
                   LIBS zv_cam_server zv_cam zv_base CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/cam_exchange")
