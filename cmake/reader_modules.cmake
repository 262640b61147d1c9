# The reader modules: the PDF, e-mail and Office readers with their heavy libraries, loaded by the
# reader child from the executable's folder only for a file of their kind. The executable links
# with --as-needed, so libraries only those readers use are not mapped at every child's start.
pkg_check_modules(READER_PDF_PC REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(READER_MAIL_PC REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(READER_OFFICE_PC REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(READER_TEXT_PC REQUIRED IMPORTED_TARGET icu-uc)

set(reader_common src/readers/reader_module_entry.cpp src/readers/read_text.cpp
  src/base/unicode_text.cpp src/readers/terms.cpp)
foreach(module pdf mail office)
  if(module STREQUAL "pdf")
    set(number 1)
    set(sources src/readers/read_pdf.cpp)
    set(libs PkgConfig::READER_PDF_PC)
  elseif(module STREQUAL "mail")
    set(number 2)
    set(sources src/readers/read_mail.cpp src/base/html_entities.cpp)
    set(libs PkgConfig::READER_MAIL_PC)
  else()
    set(number 3)
    set(sources src/readers/read_office.cpp src/readers/xml_events.cpp)
    set(libs PkgConfig::READER_OFFICE_PC)
  endif()
  add_library(quov-read-${module} MODULE ${reader_common} ${sources})
  target_include_directories(quov-read-${module} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(quov-read-${module} PRIVATE QUOV_READER_MODULE=${number})
  target_link_libraries(quov-read-${module} PRIVATE ${libs} PkgConfig::READER_TEXT_PC fmt::fmt)
  target_link_options(quov-read-${module} PRIVATE -Wl,--as-needed)
  set_target_properties(quov-read-${module} PROPERTIES PREFIX "lib" CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(quov-desktop quov-read-${module})
endforeach()
target_link_options(quov-desktop PRIVATE -Wl,--as-needed)
