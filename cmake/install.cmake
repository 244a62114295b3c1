# cmake --install and cpack: what goes where, in three components.
#   runtime: the programs (PREFIX/bin), their man pages, libbgmodels.so.X.Y, the udev rules of
#            IIDC cameras (PREFIX/lib/udev/rules.d), the copyright and changelog
#   dev:     the models' public headers (PREFIX/include/bgmodels), the libbgmodels.so link, the
#            CMake package (find_package(bgmodels) -> bgmodels::bgmodels) and bgmodels.pc
#   python:  the bgmodels module (its rule is in python/CMakeLists.txt) and libbgmodels.so.X.Y
include(CMakePackageConfigHelpers)

# ---- Programs: the users' programs of app/ and tools/ (those of the build that are made). ----
# A new program goes into this list, and gets its man page below; development tools beside
# them (fgd-sizes) stay in the build tree.
set(BGR_PROGRAMS "")
foreach(program bgremoval bgremoval-sim bgremoval-genicam bgremoval-video camera-modes
                camera-modes-sim camera-modes-genicam camera-modes-video bgsegment
                genicam-fake-camera)
    if(TARGET ${program})
        list(APPEND BGR_PROGRAMS ${program})
    endif()
endforeach()
install(TARGETS ${BGR_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# ---- Man pages, one per program, made from its --help by help2man. ----
# The sanitizer builds leave them out (they are not installed, and a program run at build time
# would write its reports there).
set(man_summary_bgremoval "live background removal on an IIDC (DCAM) camera")
set(man_summary_bgremoval-sim "live background removal on the simulated camera")
set(man_summary_bgremoval-genicam "live background removal on a GenICam camera")
set(man_summary_bgremoval-video
    "live background removal on a webcam, an IP camera, a clip or an image sequence")
set(man_summary_camera-modes "the supported-mode report of an IIDC (DCAM) camera")
set(man_summary_camera-modes-sim "the supported-mode report of the simulated camera")
set(man_summary_camera-modes-genicam "the supported-mode report of a GenICam camera")
set(man_summary_camera-modes-video
    "the supported-mode report of a webcam, an IP camera, a clip or an image sequence")
set(man_summary_bgsegment "background segmentation of footage, timed and scored")
set(man_summary_genicam-fake-camera "a GigE Vision camera made of software, on loopback")
find_program(BGR_HELP2MAN help2man)
find_program(BGR_GZIP gzip)
set(BGR_MAN_PAGES OFF)
if(BGR_SANITIZE)
    message(STATUS "man pages: not made in a sanitizer build")
elseif(NOT BGR_HELP2MAN OR NOT BGR_GZIP)
    message(WARNING "man pages: help2man or gzip missing (scripts/deps installs them); "
                    "cmake --install installs no man page")
else()
    set(BGR_MAN_PAGES ON)
    set(pages "")
    foreach(program IN LISTS BGR_PROGRAMS)
        set(summary "${man_summary_${program}}")
        set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
        # help2man dates the page from SOURCE_DATE_EPOCH when it is set (reproducible builds).
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${BGR_HELP2MAN} --no-info --no-discard-stderr
                    --version-string=${PROJECT_VERSION} --name=${summary}
                    --output=${page} $<TARGET_FILE:${program}>
            COMMAND ${BGR_GZIP} -9nf ${page}
            DEPENDS ${program}
            COMMENT "Man page of ${program}"
            VERBATIM)
        list(APPEND pages ${page}.gz)
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${pages})
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

# ---- The udev rules, the copyright and the changelog. ----
install(FILES ${PROJECT_SOURCE_DIR}/scripts/60-iidc-camera.rules
        DESTINATION lib/udev/rules.d COMPONENT runtime)
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog} COPYONLY)
add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${BGR_GZIP} -9nkf ${changelog}
    DEPENDS ${changelog}
    VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# ---- libbgmodels for other projects. ----
set(BGR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/bgmodels)
install(TARGETS bgr_models EXPORT bgmodelsTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# The Python module needs the library too: installed alone, the python component brings it
# (a whole install takes it from the runtime component, so the manifest lists it once).
if(BGR_SHARED_MODELS AND TARGET bgmodels_python)
    install(CODE "if(CMAKE_INSTALL_COMPONENT STREQUAL \"python\")
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\"
             TYPE SHARED_LIBRARY
             FILES \"$<TARGET_FILE:bgr_models>\" \"$<TARGET_SONAME_FILE:bgr_models>\")
        # The library needs the system's libraries alone: no search path of the build.
        file(RPATH_REMOVE FILE
             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:bgr_models>\")
    endif()" COMPONENT python)
endif()
# The public headers: the models' interface and what it includes.
set(BGR_PUBLIC_HEADERS bgmodels.h common.h model_params.h params_io.h program_params.h)
set(headers "")
foreach(header IN LISTS BGR_PUBLIC_HEADERS)
    if(EXISTS ${PROJECT_SOURCE_DIR}/bgmodels/${header})
        list(APPEND headers ${PROJECT_SOURCE_DIR}/bgmodels/${header})
    endif()
endforeach()
install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/bgmodels COMPONENT dev)
install(EXPORT bgmodelsTargets NAMESPACE bgmodels:: DESTINATION ${BGR_CMAKE_DIR}
        COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/bgmodelsConfig.cmake.in
    ${CMAKE_BINARY_DIR}/cmake/bgmodelsConfig.cmake INSTALL_DESTINATION ${BGR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/bgmodelsConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/bgmodelsConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/bgmodelsConfigVersion.cmake
        DESTINATION ${BGR_CMAKE_DIR} COMPONENT dev)
# pkg-config: its prefix is taken from where the file lies, so that it holds wherever the tree
# is installed.
file(RELATIVE_PATH pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/bgmodels.pc.in ${CMAKE_BINARY_DIR}/cmake/bgmodels.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/bgmodels.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The Python module finds libbgmodels from its own folder: its INSTALL_RPATH is set in
# python/CMakeLists.txt from CMAKE_INSTALL_RPATH (cmake/shared_library.cmake).

include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
