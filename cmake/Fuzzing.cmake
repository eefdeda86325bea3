# libFuzzer targets (tests/fuzz), clang only. ENABLE_FUZZING adds libFuzzer's coverage instrumentation to
# every target, so the fuzzers are guided through the project's own code, not only their entry points.
option(ENABLE_FUZZING "Build the libFuzzer targets in tests/fuzz (clang)" OFF)
# Seconds each fuzz target runs as a test.
set(QM_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")

if(ENABLE_FUZZING)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ENABLE_FUZZING needs clang: libFuzzer is part of clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
