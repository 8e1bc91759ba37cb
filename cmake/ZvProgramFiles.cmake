# What the desktop program finds beside itself, the same in the Linux and the Windows build: the shared assets (the
# label font and its licence) in "assets", and the CAM front-end files (assembled by zelvaro_cam/server) in
# "zelvaro_cam/static".
function(zv_program_files)
  if(NOT TARGET Zelvaro)
    return()
  endif()
  add_custom_target(zv_program_assets ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:Zelvaro>/assets"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            "${ZV_SOURCE_ROOT}/assets/fonts/label-font.ttf"
            "${ZV_SOURCE_ROOT}/assets/fonts/label-font-LICENSE.txt"
            "$<TARGET_FILE_DIR:Zelvaro>/assets"
    VERBATIM)
  add_dependencies(Zelvaro zv_program_assets)
  if(TARGET zv_cam_static)
    add_custom_target(zv_cam_static_copy ALL
      COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:Zelvaro>/zelvaro_cam/static"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZV_CAM_STATIC_FILES}
              "$<TARGET_FILE_DIR:Zelvaro>/zelvaro_cam/static"
      VERBATIM)
    add_dependencies(zv_cam_static_copy zv_cam_static)
    add_dependencies(Zelvaro zv_cam_static_copy)
  endif()
endfunction()
