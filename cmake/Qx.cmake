# Small helpers so every folder declares its library and tests the same way.
#
#   qx_library(<name> SOURCES ... [WIN_SOURCES ...] [POSIX_SOURCES ...] [DEPS ...])
#     A static library qx_<name>; WIN_/POSIX_SOURCES are added on that platform.
#   qx_test(<name> SOURCES ... [DEPS ...] [WIN_ONLY] [POSIX_ONLY] [LABELS ...])
#     A GoogleTest executable registered with ctest as one test. Portable tests
#     are built for both presets; under the win64 preset ctest runs them in
#     wine. WIN_ONLY/POSIX_ONLY restrict a test to one platform.

function(qx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;WIN_SOURCES;POSIX_SOURCES;DEPS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(WIN32)
    list(APPEND sources ${ARG_WIN_SOURCES})
  else()
    list(APPEND sources ${ARG_POSIX_SOURCES})
  endif()
  add_library(qx_${name} STATIC ${sources})
  target_include_directories(qx_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${QX_GENERATED_INCLUDE_DIR})
  target_link_libraries(qx_${name} PUBLIC ${ARG_DEPS})
endfunction()

function(qx_test name)
  cmake_parse_arguments(ARG "WIN_ONLY;POSIX_ONLY" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT QX_BUILD_TESTS)
    return()
  endif()
  if((ARG_WIN_ONLY AND NOT WIN32) OR (ARG_POSIX_ONLY AND WIN32))
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qx_testing_support GTest::gtest_main GTest::gmock)
  if(WIN32)
    # Test programs are console programs so wine shows their output.
    target_link_options(${name} PRIVATE -mconsole)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/unbuffered_output_win.cc)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${ARG_LABELS})
  if(WIN32)
    list(APPEND labels wine)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 900)
endfunction()
