# bench_python: bgmodels' apply called from Python against the C++ call, in one process (an
# embedded interpreter), on the vtest footage at 640 x 480.
if(NOT Python_Development.Embed_FOUND)
    message(FATAL_ERROR "bench_python: no embeddable libpython for ${BGR_PYTHON} (python3-dev), "
                        "or -DBGR_BUILD_BENCH=OFF or -DBGR_BUILD_PYTHON=OFF")
endif()
add_executable(bench_python ${CMAKE_CURRENT_LIST_DIR}/bench_python.cpp
                            ${PROJECT_SOURCE_DIR}/tests/bgmodels/footage.cpp)
target_link_libraries(bench_python PRIVATE bgr_models bgr_stages pybind11::embed
                      benchmark::benchmark ${OpenCV_LIBS})
target_compile_definitions(bench_python PRIVATE
    BGR_VTEST_PATH="${BGR_VTEST_PATH}"
    BGR_PYTHON_MODULE_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(bench_python bgmodels_python)
