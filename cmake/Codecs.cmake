# The codecs of CHD images, all Debian's, as one target: chd_codecs.
# - zlib: zlib1g-dev natively, libz-mingw-w64-dev (static) for Windows.
# - LZMA: the LZMA SDK's decoder, which lzma-dev ships as C sources: built
#   here the same way for every build.
# - libFLAC and libzstd: the -dev packages natively; for Windows, Debian's
#   source packages (unpacked by scripts/install-deps) built by their own
#   CMake with this build's toolchain, as static libraries.
set(QUORVEL_CODEC_SOURCES /usr/src/quorvel-codecs CACHE PATH "Debian's flac and libzstd source packages, unpacked")

find_path(QUORVEL_LZMA_SDK LzmaDec.c PATHS /usr/include/lzma NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
# As C++: the project builds no C of its own, and one compiler for all its
# code keeps the sanitizer builds' runtimes one.
set_source_files_properties(${QUORVEL_LZMA_SDK}/LzmaDec.c PROPERTIES LANGUAGE CXX)
add_library(lzma_sdk STATIC ${QUORVEL_LZMA_SDK}/LzmaDec.c)
target_include_directories(lzma_sdk SYSTEM PUBLIC ${QUORVEL_LZMA_SDK})
# Its code, not ours: built as it is, without our warnings.
target_compile_options(lzma_sdk PRIVATE -w)

add_library(chd_codecs INTERFACE)
target_link_libraries(chd_codecs INTERFACE lzma_sdk)

if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  include(ExternalProject)
  set(crossArgs
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
    -DBUILD_SHARED_LIBS=OFF)
  foreach(package flac libzstd)
    if(NOT EXISTS ${QUORVEL_CODEC_SOURCES}/${package}/source)
      message(FATAL_ERROR "Debian's ${package} sources are not in ${QUORVEL_CODEC_SOURCES}: run scripts/install-deps")
    endif()
  endforeach()

  set(flacSource ${QUORVEL_CODEC_SOURCES}/flac/source)
  set(flacBuild ${CMAKE_BINARY_DIR}/codecs/flac)
  ExternalProject_Add(flac_build
    SOURCE_DIR ${flacSource}
    BINARY_DIR ${flacBuild}
    CMAKE_ARGS ${crossArgs}
      -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF
      -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${flacBuild} --target FLAC
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${flacBuild}/src/libFLAC/libFLAC.a)
  add_library(flac_static STATIC IMPORTED GLOBAL)
  set_target_properties(flac_static PROPERTIES
    IMPORTED_LOCATION ${flacBuild}/src/libFLAC/libFLAC.a
    INTERFACE_INCLUDE_DIRECTORIES ${flacSource}/include
    INTERFACE_COMPILE_DEFINITIONS FLAC__NO_DLL)
  add_dependencies(flac_static flac_build)

  set(zstdSource ${QUORVEL_CODEC_SOURCES}/libzstd/source)
  set(zstdBuild ${CMAKE_BINARY_DIR}/codecs/zstd)
  ExternalProject_Add(zstd_build
    SOURCE_DIR ${zstdSource}/build/cmake
    BINARY_DIR ${zstdBuild}
    CMAKE_ARGS ${crossArgs}
      -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF
      -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${zstdBuild} --target libzstd_static
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${zstdBuild}/lib/libzstd.a)
  add_library(zstd_static STATIC IMPORTED GLOBAL)
  set_target_properties(zstd_static PROPERTIES
    IMPORTED_LOCATION ${zstdBuild}/lib/libzstd.a
    INTERFACE_INCLUDE_DIRECTORIES ${zstdSource}/lib)
  add_dependencies(zstd_static zstd_build)

  target_link_libraries(chd_codecs INTERFACE ZLIB::ZLIB flac_static zstd_static)
else()
  find_package(ZLIB REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  target_link_libraries(chd_codecs INTERFACE ZLIB::ZLIB PkgConfig::FLAC PkgConfig::ZSTD)
endif()
