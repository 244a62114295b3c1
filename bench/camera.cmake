# rgbToBgr per 640 x 480 frame. The camera module needs a driver to link: the real one.
bgr_benchmark(bench_camera ${CMAKE_CURRENT_LIST_DIR}/bench_camera.cpp)
target_link_libraries(bench_camera PRIVATE bgr_camera bgr_driver_dc1394)
