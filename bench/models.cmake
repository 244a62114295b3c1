# The FGD model per vtest frame at 640 x 480 and 1280 x 960 on 1, 2 and all threads, with
# OpenCV's MOG2 timed on the same frames in the same run as the yardstick; and, not a benchmark,
# vtest_frames, which writes those frames as PNG files for timing bgsegment on them
# (tools/bgsegment/performance.sh).
bgr_footage_benchmark(bench_models ${CMAKE_CURRENT_LIST_DIR}/bench_models.cpp)
add_executable(vtest_frames ${CMAKE_CURRENT_LIST_DIR}/vtest_frames.cpp)
bgr_with_footage(vtest_frames)
