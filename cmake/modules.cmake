# Helpers that keep each module's CMakeLists.txt to a few lines.
include(GoogleTest)

# cc_library(NAME SOURCES a.cc b.cc DEPS lib...)
function(cc_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# cc_test(NAME SOURCES a_test.cc DEPS lib... [LABELS label])
# Labels in use: unit (default), concurrency (also run under ThreadSanitizer),
# integration (needs the local S3 server).
# Every test binary links GoogleTest's main and registers its cases with ctest.
function(cc_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(COURSECARRY_FUZZ)
    return()  # the fuzzing build builds fuzzers only
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # One label per test: the given one, else "unit" (gtest_discover_tests
  # flattens a list of labels into a single property value).
  set(label unit)
  if(ARG_LABELS)
    set(label ${ARG_LABELS})
  endif()
  if(label STREQUAL "concurrency")
    set_property(GLOBAL APPEND PROPERTY COURSECARRY_CONCURRENCY_TESTS ${name})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

# cc_fuzzer(NAME SOURCES f.cc DEPS lib...): a libFuzzer target, built only with
# COURSECARRY_FUZZ (clang) into <build>/fuzzers/. Name it <something>_fuzzer;
# seed inputs may go in fuzz-seeds/<something>/ beside it.
function(cc_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(COURSECARRY_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  endif()
endfunction()
