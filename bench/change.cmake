# FGD's change detection and the mask clean-up per 640 x 480 vtest frame, single-threaded, the
# current forms next to the earlier ones the tests compare them with.
bgr_footage_benchmark(bench_change ${CMAKE_CURRENT_LIST_DIR}/bench_change.cpp)
