# The supported-mode report, on each camera driver (bgr_program comes from app/).
bgr_program(camera-modes ${CMAKE_CURRENT_LIST_DIR}/camera_modes.cpp bgr_driver_dc1394)
bgr_program(camera-modes-sim ${CMAKE_CURRENT_LIST_DIR}/camera_modes.cpp bgr_driver_sim)
bgr_program(camera-modes-video ${CMAKE_CURRENT_LIST_DIR}/camera_modes.cpp bgr_driver_video)
if(BGR_BUILD_GENICAM)
    bgr_program(camera-modes-genicam ${CMAKE_CURRENT_LIST_DIR}/camera_modes.cpp bgr_driver_aravis)
endif()
