# The FGD model per 640 x 480 vtest frame on 1, 2 and all threads, with OpenCV's MOG2 timed on
# the same frames in the same run as the yardstick.
if(TARGET bgr_models)
    bgr_benchmark(bench_models ${CMAKE_CURRENT_LIST_DIR}/bench_models.cpp
                  ${CMAKE_SOURCE_DIR}/tests/bgmodels/footage.cpp)
    target_link_libraries(bench_models PRIVATE bgr_models ${OpenCV_LIBS})
    target_compile_definitions(bench_models PRIVATE
        BGR_VTEST_PATH="/usr/share/doc/opencv-doc/examples/data/vtest.avi")
endif()
