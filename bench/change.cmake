# FGD's change detection and the mask clean-up per 640 x 480 vtest frame, single-threaded, the
# current forms next to the earlier ones the tests compare them with.
if(TARGET bgr_models)
    bgr_benchmark(bench_change ${CMAKE_CURRENT_LIST_DIR}/bench_change.cpp
                  ${CMAKE_SOURCE_DIR}/tests/bgmodels/footage.cpp)
    target_link_libraries(bench_change PRIVATE bgr_models ${OpenCV_LIBS})
    target_compile_definitions(bench_change PRIVATE
        BGR_VTEST_PATH="/usr/share/doc/opencv-doc/examples/data/vtest.avi")
endif()
