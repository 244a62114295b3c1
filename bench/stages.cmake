# The running-average stage per 640 x 480 frame.
bgr_benchmark(bench_stages ${CMAKE_CURRENT_LIST_DIR}/bench_stages.cpp)
target_link_libraries(bench_stages PRIVATE bgr_stages bgr_scene ${OpenCV_LIBS})
