# Not a benchmark: fgd_mask_hashes, a hash of FGD's masks on three sources at every code level
# and several thread counts, to compare two builds' masks to the bit.
add_executable(fgd_mask_hashes ${CMAKE_CURRENT_LIST_DIR}/fgd_mask_hashes.cpp)
bgr_with_footage(fgd_mask_hashes)
target_link_libraries(fgd_mask_hashes PRIVATE bgr_scene)
