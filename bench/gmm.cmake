# The Gaussian mixture model per 640 x 480 vtest frame, with OpenCV's MOG2 as the yardstick.
if(TARGET bgr_models)
    bgr_benchmark(bench_gmm ${CMAKE_CURRENT_LIST_DIR}/bench_gmm.cpp)
    target_link_libraries(bench_gmm PRIVATE bgr_models ${OpenCV_LIBS})
    target_compile_definitions(bench_gmm PRIVATE
        BGR_VTEST_PATH="/usr/share/doc/opencv-doc/examples/data/vtest.avi")
endif()
