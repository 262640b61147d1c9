# The minisign public key whose signatures the updater installs, fixed at build time. A test
# build takes the test key, whose secret half the tests sign their archives with
# (tests/support/update_signing.h).
set(QUOV_RELEASE_UPDATE_KEY "RWRtw3LFdacrh2JGJn+40BjHGHKwCCLlLdTRlOKR6LKsgJ+6gkvJZB2s")
set(QUOV_TEST_UPDATE_KEY "RWSB2pqAvG9K4/j88s/wd8Afaiony9c8fP7dYnrEsm3vpNA5GxkRoxc2")
if(QUOV_TEST_BUILD)
  set(QUOV_UPDATE_PUBLIC_KEY "${QUOV_TEST_UPDATE_KEY}" CACHE STRING "The updater's minisign public key (base64 line)")
else()
  set(QUOV_UPDATE_PUBLIC_KEY "${QUOV_RELEASE_UPDATE_KEY}" CACHE STRING "The updater's minisign public key (base64 line)")
endif()
if(NOT QUOV_UPDATE_PUBLIC_KEY MATCHES "^RW[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "QUOV_UPDATE_PUBLIC_KEY must be the base64 line of a minisign public key")
endif()
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/shell/update_download.cpp TARGET_DIRECTORY quov_shell
  APPEND PROPERTY COMPILE_DEFINITIONS QUOV_UPDATE_PUBLIC_KEY="${QUOV_UPDATE_PUBLIC_KEY}")
