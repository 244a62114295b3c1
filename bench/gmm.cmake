# The Gaussian mixture model per 640 x 480 vtest frame, with OpenCV's MOG2 as the yardstick.
bgr_footage_benchmark(bench_gmm ${CMAKE_CURRENT_LIST_DIR}/bench_gmm.cpp)
