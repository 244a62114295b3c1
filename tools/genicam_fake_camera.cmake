# A GigE Vision camera made of software (Aravis's fake camera showing a synthetic scene), for
# the GenICam programs' tests and for trying them without a camera.
if(BGR_BUILD_GENICAM)
    add_executable(genicam-fake-camera ${CMAKE_CURRENT_LIST_DIR}/genicam_fake_camera.cpp)
    target_link_libraries(genicam-fake-camera PRIVATE bgr_scene bgr_version PkgConfig::ARAVIS
                          ${OpenCV_LIBS})
endif()
