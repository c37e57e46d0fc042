# tide_turbojpeg: libjpeg-turbo's TurboJPEG API with its SIMD code.
# On Linux the system's library (Debian's libturbojpeg0-dev). For the Windows executable, the same
# version's source (Debian's source package, fetched by `./tide setup` into TIDE_JPEG_SOURCE) is
# cross-built here with the MinGW toolchain and nasm, and linked statically.
add_library(tide_turbojpeg INTERFACE)
if(NOT WIN32)
  find_path(TURBOJPEG_INCLUDE_DIR turbojpeg.h REQUIRED)
  find_library(TURBOJPEG_LIBRARY NAMES turbojpeg REQUIRED)
  target_include_directories(tide_turbojpeg SYSTEM INTERFACE ${TURBOJPEG_INCLUDE_DIR})
  target_link_libraries(tide_turbojpeg INTERFACE ${TURBOJPEG_LIBRARY})
  return()
endif()

set(TIDE_JPEG_SOURCE "$ENV{HOME}/.cache/corvin-tide/libjpeg-turbo" CACHE PATH
    "libjpeg-turbo source tree for the Windows build")
if(NOT EXISTS "${TIDE_JPEG_SOURCE}/turbojpeg.h")
  message(FATAL_ERROR "libjpeg-turbo source not found in ${TIDE_JPEG_SOURCE}: run ./tide setup")
endif()
include(ExternalProject)
set(_jpeg_prefix "${CMAKE_BINARY_DIR}/libjpeg-turbo")
set(_jpeg_lib "${_jpeg_prefix}/lib/libturbojpeg.a")
ExternalProject_Add(libjpeg_turbo_win
  SOURCE_DIR "${TIDE_JPEG_SOURCE}"
  PREFIX "${_jpeg_prefix}"
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=${_jpeg_prefix}
    # Absolute: a relative folder given on the command line is taken from the build folder.
    -DCMAKE_INSTALL_LIBDIR=${_jpeg_prefix}/lib
    -DCMAKE_INSTALL_INCLUDEDIR=${_jpeg_prefix}/include
    -DCMAKE_SYSTEM_PROCESSOR=AMD64
    -DCMAKE_ASM_NASM_COMPILER=nasm
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF
    -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DWITH_CRT_DLL=OFF
  BUILD_BYPRODUCTS "${_jpeg_lib}"
  UPDATE_COMMAND ""
  DOWNLOAD_COMMAND ""
  TEST_COMMAND "")
file(MAKE_DIRECTORY "${_jpeg_prefix}/include")
add_library(tide_turbojpeg_static STATIC IMPORTED GLOBAL)
set_target_properties(tide_turbojpeg_static PROPERTIES IMPORTED_LOCATION "${_jpeg_lib}")
add_dependencies(tide_turbojpeg_static libjpeg_turbo_win)
target_include_directories(tide_turbojpeg SYSTEM INTERFACE "${_jpeg_prefix}/include")
target_link_libraries(tide_turbojpeg INTERFACE tide_turbojpeg_static)
