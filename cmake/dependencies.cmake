# Third-party libraries, all from Debian 12. Imported targets keep their headers as system headers,
# so -Werror judges our code alone.
find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
pkg_check_modules(CORE_PC REQUIRED IMPORTED_TARGET
  libzip expat gmime-3.0 icu-uc icu-i18n md4c zlib poppler-cpp libsodium)
# libcurl's headers only: the library is loaded with dlopen on the first request
# (src/core/curl_library.cpp), so the file-reader child never pays for loading it.
pkg_check_modules(CURL_PC REQUIRED libcurl)

add_library(quov_deps INTERFACE)
target_link_libraries(quov_deps INTERFACE
  nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog PkgConfig::CORE_PC Threads::Threads)
target_compile_definitions(quov_deps INTERFACE SPDLOG_FMT_EXTERNAL)
target_include_directories(quov_deps SYSTEM INTERFACE ${CURL_PC_INCLUDE_DIRS})
target_link_libraries(quov_deps INTERFACE ${CMAKE_DL_LIBS})

if(NOT QUOV_FUZZ)
  pkg_check_modules(GUI_PC REQUIRED IMPORTED_TARGET
    gtk+-3.0 webkit2gtk-4.1 keybinder-3.0 dbusmenu-glib-0.4 poppler-glib x11
    libecal-2.0)
  add_library(quov_gui_deps INTERFACE)
  target_link_libraries(quov_gui_deps INTERFACE PkgConfig::GUI_PC nlohmann_json::nlohmann_json fmt::fmt)
endif()
