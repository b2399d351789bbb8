# Build options. Malformed values stop the configure step with a message
# that names the option.
set(UPDATER_BUILD_STRING "prod,26.43.5829+vdiclient" CACHE STRING
    "Build configuration: platform name, a comma, installer version (empty: none)")
set(UPDATER_PRODUCT_VERSION "26.43.5829" CACHE STRING
    "ProductVersion of the executable's version information (empty: no version information)")
set(UPDATER_PROD_API_HOST "api.quarix.example" CACHE STRING "Manifest service host of the prod channel")
set(UPDATER_DEV_API_HOST "api.dev.quarix.example" CACHE STRING "Manifest service host of the dev channel")
set(UPDATER_STG_API_HOST "api.stg.quarix.example" CACHE STRING "Manifest service host of the stg channel")

if(NOT UPDATER_BUILD_STRING STREQUAL "" AND NOT UPDATER_BUILD_STRING MATCHES ",")
  message(FATAL_ERROR "UPDATER_BUILD_STRING must be empty or 'platform,version+tag'; "
                      "'${UPDATER_BUILD_STRING}' has no comma")
endif()
if(UPDATER_BUILD_STRING MATCHES "[\"\\\\\n]")
  message(FATAL_ERROR "UPDATER_BUILD_STRING must not contain quotes, backslashes or line breaks")
endif()
if(NOT UPDATER_PRODUCT_VERSION STREQUAL "" AND NOT UPDATER_PRODUCT_VERSION MATCHES "^[0-9A-Za-z.+-]+$")
  message(FATAL_ERROR "UPDATER_PRODUCT_VERSION '${UPDATER_PRODUCT_VERSION}' may hold only letters, "
                      "digits, '.', '+' and '-'")
endif()
foreach(option UPDATER_PROD_API_HOST UPDATER_DEV_API_HOST UPDATER_STG_API_HOST)
  # A host name with an optional port: no scheme, no path, no trailing slash.
  if(NOT ${option} MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$")
    message(FATAL_ERROR "${option} must be a host name with an optional ':port' "
                        "(no scheme, path or slash); got '${${option}}'")
  endif()
endforeach()
