# The addresses of the two service regions, fixed at build time. The shipped program has no way to
# change them while it runs. A test build points both regions at the fake service on 127.0.0.1,
# whose port each test chooses through QUOV_TEST_SERVICE_PORT.
set(QUOV_CHINA_SITE_DOMAIN "quov.cn" CACHE STRING "China: the site's domain (sign-in cookie)")
set(QUOV_CHINA_SITE_URL "https://www.quov.cn" CACHE STRING "China: the site's base URL")
set(QUOV_CHINA_SERVICE_URL "https://api.quov.cn" CACHE STRING "China: the service's base URL")
set(QUOV_GLOBAL_SITE_DOMAIN "quov.com" CACHE STRING "Global: the site's domain (sign-in cookie)")
set(QUOV_GLOBAL_SITE_URL "https://www.quov.com" CACHE STRING "Global: the site's base URL")
set(QUOV_GLOBAL_SERVICE_URL "https://api.quov.com" CACHE STRING "Global: the service's base URL")

# A wrong address would only show at the first request, so the forms are checked here.
foreach(region CHINA GLOBAL)
  set(domain "${QUOV_${region}_SITE_DOMAIN}")
  set(site "${QUOV_${region}_SITE_URL}")
  set(service "${QUOV_${region}_SERVICE_URL}")
  if(NOT domain MATCHES "^[a-z0-9-]+(\\.[a-z0-9-]+)*$")
    message(FATAL_ERROR "QUOV_${region}_SITE_DOMAIN must be a bare lower-case domain: '${domain}'")
  endif()
  if(NOT site MATCHES "^https://([a-z0-9.-]+)$")
    message(FATAL_ERROR "QUOV_${region}_SITE_URL must be https://<host> without a path: '${site}'")
  endif()
  set(site_host "${CMAKE_MATCH_1}")
  if(NOT (site_host STREQUAL domain OR site_host MATCHES "\\.${domain}$"))
    message(FATAL_ERROR "QUOV_${region}_SITE_URL's host must lie under ${domain}: '${site}'")
  endif()
  if(NOT service MATCHES "^https://[a-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "QUOV_${region}_SERVICE_URL must be https://<host> without a path: '${service}'")
  endif()
endforeach()

set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/core/region.cpp TARGET_DIRECTORY quov_core_layer APPEND PROPERTY
  COMPILE_DEFINITIONS
  QUOV_CHINA_SITE_DOMAIN="${QUOV_CHINA_SITE_DOMAIN}"
  QUOV_CHINA_SITE_URL="${QUOV_CHINA_SITE_URL}"
  QUOV_CHINA_SERVICE_URL="${QUOV_CHINA_SERVICE_URL}"
  QUOV_GLOBAL_SITE_DOMAIN="${QUOV_GLOBAL_SITE_DOMAIN}"
  QUOV_GLOBAL_SITE_URL="${QUOV_GLOBAL_SITE_URL}"
  QUOV_GLOBAL_SERVICE_URL="${QUOV_GLOBAL_SERVICE_URL}")
