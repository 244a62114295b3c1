# cpack -G DEB: one Debian package, bgremoval_VERSION_ARCH.deb, of the whole install (every
# component). Build it from a tree configured for /usr (scripts/package does), so that the
# library lies where the system looks and the Python module where Debian's interpreter does.
# Its dependencies come from the binaries (dpkg-shlibdeps); the Python module's interpreter
# and numpy, which no binary names, are recommended.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The bgremoval developers")
set(CPACK_PACKAGE_CONTACT "bgremoval developers <bgremoval-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live background removal on IIDC, GenICam and video cameras")
# The package's long description; cpack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Two background-removal methods side by side on a camera's 640 x 480 pictures:
a statistical model (FGD, with a Gaussian mixture as the alternative kind) and
a grey running average with a one-sided threshold. Programs for IIDC (DCAM)
cameras over IEEE 1394 or USB, GenICam cameras (GigE Vision, USB3 Vision),
webcams, IP cameras, clips and a simulated camera; bgsegment, which runs the
methods offline and scores them (CDnet 2014's layout included); the models as
the C++ library libbgmodels and the Python module bgmodels.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-opencv, libopencv-dev")
set(CPACK_STRIP_FILES ON)
# The dynamic linker's cache is brought up to date by dpkg's trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
# Folders the system owns keep their own permissions.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# A tree configured for another prefix (build/default's /usr/local) would make a package whose
# programs carry a search path and whose Python module lies where Debian's interpreter does not
# look: cpack refuses it and names the way.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cmake/cpack_refuse.cmake)
    file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
        "message(FATAL_ERROR \"cpack: this build is configured for ${CMAKE_INSTALL_PREFIX}; the \"
        \"Debian package comes from a build for /usr: scripts/package makes it\")\n")
endif()
include(CPack)
