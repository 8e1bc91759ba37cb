zv_add_fuzz_target(pdf_escape SOURCE "${CMAKE_CURRENT_LIST_DIR}/pdf_escape_fuzz.cpp" LIBS zv_pdf
                   CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/pdf_escape")
