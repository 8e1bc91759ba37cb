zv_add_fuzz_target(webview_request SOURCE "${CMAKE_CURRENT_LIST_DIR}/webview_request_fuzz.cpp" LIBS zv_app_model
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/webview_request")
zv_add_fuzz_target(project_file SOURCE "${CMAKE_CURRENT_LIST_DIR}/project_file_fuzz.cpp" LIBS zv_app_model
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/project_file")
