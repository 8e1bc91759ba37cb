zv_add_fuzz_target(post_zip SOURCE "${CMAKE_CURRENT_LIST_DIR}/post_zip_fuzz.cpp" LIBS zv_post zv_zip zv_base
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/post_zip")
