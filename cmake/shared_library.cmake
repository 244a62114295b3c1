# The install layout the targets need before they are made: GNU's folder names, and where
# installed programs and libraries look for the project's shared library.
include(GNUInstallDirs)

option(BGR_SHARED_MODELS "Build the models as the shared library libbgmodels (OFF: static)" ON)

# Installed programs find libbgmodels relative to themselves ($ORIGIN), so that an install tree
# works wherever it is put (cmake --install --prefix P, DESTDIR, a copy) without the source or
# build tree. An install whose library folder is one the system searches anyway (/usr) gets no
# search path, as Debian's policy asks.
file(RELATIVE_PATH bgr_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" bgr_system_libdir)
if(bgr_system_libdir EQUAL -1)
    set(CMAKE_INSTALL_RPATH "$ORIGIN/${bgr_bin_to_lib}")
endif()

# Source file names in messages (__FILE__, as OpenCV's CV_Assert prints it) are relative to the
# tree's top, so that no binary holds the path of the tree it was built in.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# The library's major and minor version name its ABI: libbgmodels.so.0.9 until 1.0.
set(BGR_MODELS_SOVERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")

# bgr_shared_library(TARGET OUTPUT_NAME SOURCES...): a library of the project that is also
# installed for other projects: shared (with BGR_SHARED_MODELS), with a SONAME and a version,
# including from the top of the tree in the build and from PREFIX/include once installed.
function(bgr_shared_library name output_name)
    if(BGR_SHARED_MODELS)
        add_library(${name} SHARED ${ARGN})
    else()
        add_library(${name} STATIC ${ARGN})
    endif()
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    set_target_properties(${name} PROPERTIES
        OUTPUT_NAME ${output_name}
        EXPORT_NAME ${output_name}
        VERSION ${PROJECT_VERSION}
        SOVERSION ${BGR_MODELS_SOVERSION}
        POSITION_INDEPENDENT_CODE ON)
endfunction()
