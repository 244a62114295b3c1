# The simulated camera per 640 x 480 frame: scene rendering, coding, conversion, whole frame.
bgr_benchmark(bench_sim ${CMAKE_CURRENT_LIST_DIR}/bench_sim.cpp)
target_link_libraries(bench_sim PRIVATE bgr_driver_sim ${OpenCV_LIBS})
