# The supported-mode report, on the real camera and on the simulated one.
add_executable(camera-modes ${CMAKE_CURRENT_LIST_DIR}/camera_modes.cpp)
target_link_libraries(camera-modes PRIVATE bgr_camera bgr_driver_dc1394)

if(TARGET bgr_driver_sim)
    add_executable(camera-modes-sim ${CMAKE_CURRENT_LIST_DIR}/camera_modes.cpp)
    target_link_libraries(camera-modes-sim PRIVATE bgr_camera bgr_driver_sim)
endif()
