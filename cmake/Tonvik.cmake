set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# -Wrestrict: GCC 12 reports false positives inside std::string on i386.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-restrict)
endif()

# The fuzz configuration builds the libraries and the fuzz targets only: its compiler is
# clang, for libFuzzer, and the tests and tools are covered by the other configurations.
if(TONVIK_CONFIG STREQUAL "fuzz")
  set(TONVIK_BUILD_TESTS FALSE)
else()
  set(TONVIK_BUILD_TESTS TRUE)
endif()

if(TONVIK_ARCH STREQUAL "i386")
  set(TONVIK_IS_I386 TRUE)
else()
  set(TONVIK_IS_I386 FALSE)
endif()

find_package(Threads REQUIRED)

# GoogleTest is built inside every configuration from Debian's sources: the prebuilt
# amd64 archive cannot link into 32-bit code, and the sanitized build wants it
# instrumented as well.
if(TONVIK_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
endif()

# Under ThreadSanitizer every test (and every process it starts) reports by the same
# rules: only third-party code is suppressed, and the first race ends the process with
# the sanitizer's status, so that a race in a child the test starts (which may end by
# _exit, where no status is changed) fails the test too.
set(TONVIK_TEST_ENVIRONMENT "")
if(TONVIK_CONFIG STREQUAL "tsan")
  set(TONVIK_TEST_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan-suppressions.txt:halt_on_error=1:second_deadlock_stack=1")
endif()

# tonvik_add_gtest(<name> SOURCES <files...> [LIBS <libs...>] [ENVIRONMENT <VAR=value...>]
#                  [LABELS <labels...>] [RUN_SERIAL])
# Builds a GoogleTest binary and registers each of its tests with CTest.
function(tonvik_add_gtest name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(props "")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS PROPERTIES TIMEOUT 300 ${props})
  # The environment does not go through gtest_discover_tests, whose layers of list
  # expansion keep only the first variable of a list. A file that CTest reads after
  # the discovered tests' own sets it on all of them, as one bracketed list.
  set(environment ${TONVIK_TEST_ENVIRONMENT} ${ARG_ENVIRONMENT})
  if(environment)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
    file(GENERATE OUTPUT "${file}" CONTENT
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()
