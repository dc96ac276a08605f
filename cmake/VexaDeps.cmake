# Every dependency is a Debian package installed by scripts/install-deps.sh.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(CLI11 REQUIRED)
find_package(FlatBuffers REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# The interface: FreeType glyphs, HarfBuzz shaping, Cairo drawing.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# The engine's physics (colliders, triggers, raycasts, rigid bodies).
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)

find_path(CONCURRENTQUEUE_INCLUDE concurrentqueue/concurrentqueue.h REQUIRED)
add_library(vexa_concurrentqueue INTERFACE)
target_include_directories(vexa_concurrentqueue SYSTEM INTERFACE ${CONCURRENTQUEUE_INCLUDE})

find_path(HTTPLIB_INCLUDE httplib.h REQUIRED)
add_library(vexa_httplib INTERFACE)
target_include_directories(vexa_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE})
target_link_libraries(vexa_httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
# Debian ships cpp-httplib compiled: link its library and use the feature macros it was built with.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(vexa_httplib INTERFACE PkgConfig::CPPHTTPLIB)

find_path(STB_INCLUDE stb/stb_image.h PATHS /usr/include REQUIRED)
find_path(GLM_INCLUDE glm/glm.hpp REQUIRED)
