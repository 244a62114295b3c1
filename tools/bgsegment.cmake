# bgsegment: offline segmentation and scoring. The logic is the library bgr_bgsegment (so that
# tests and fuzzers reach it); main.cpp only calls it.
file(GLOB bgsegment_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bgsegment/*.cpp)
list(FILTER bgsegment_sources EXCLUDE REGEX "/main\\.cpp$")
bgr_library(bgr_bgsegment ${bgsegment_sources})
target_link_libraries(bgr_bgsegment PUBLIC bgr_stages bgr_models bgr_scoring bgr_methods bgr_scene
                      bgr_sequence_pattern ${OpenCV_LIBS}
                      PRIVATE bgr_version)

add_executable(bgsegment ${CMAKE_CURRENT_SOURCE_DIR}/bgsegment/main.cpp)
target_link_libraries(bgsegment PRIVATE bgr_bgsegment)

# fgd-sizes: FGD's F-measure at smaller picture sizes with and without its size rule, to make
# the rule's figures again (a development tool, not installed).
add_executable(fgd-sizes ${CMAKE_CURRENT_SOURCE_DIR}/bgsegment/fgd_sizes/main.cpp)
target_link_libraries(fgd-sizes PRIVATE bgr_methods bgr_scene bgr_scoring ${OpenCV_LIBS})
