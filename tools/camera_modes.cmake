# The supported-mode report, on a real IIDC camera, the simulated one and a GenICam camera.
add_executable(camera-modes ${CMAKE_CURRENT_LIST_DIR}/camera_modes.cpp)
target_link_libraries(camera-modes PRIVATE bgr_camera bgr_driver_dc1394)

if(TARGET bgr_driver_sim)
    add_executable(camera-modes-sim ${CMAKE_CURRENT_LIST_DIR}/camera_modes.cpp)
    target_link_libraries(camera-modes-sim PRIVATE bgr_camera bgr_driver_sim)
endif()

if(TARGET bgr_driver_aravis)
    add_executable(camera-modes-genicam ${CMAKE_CURRENT_LIST_DIR}/camera_modes.cpp)
    target_link_libraries(camera-modes-genicam PRIVATE bgr_camera bgr_driver_aravis)
endif()
