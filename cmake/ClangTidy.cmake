# clang-tidy over the production sources (platform/, quivermantle/, src/, tools/) with the checks of the
# root's .clang-tidy: one ctest per source file, so ctest's own -j runs them beside the other tests, and any
# finding fails its file's test. Clang builds only (the sanitizer builds): clang-tidy reads their
# compile_commands.json, whose flags are clang's. The headers are checked through the files that include them.
option(QM_CLANG_TIDY "Test the production sources with clang-tidy (clang builds)" ON)

if(QM_CLANG_TIDY AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_program(QM_CLANG_TIDY_EXECUTABLE NAMES clang-tidy)
  if(NOT QM_CLANG_TIDY_EXECUTABLE)
    message(FATAL_ERROR "clang-tidy not found: scripts/install-deps.sh installs it (or -DQM_CLANG_TIDY=OFF)")
  endif()
  file(GLOB_RECURSE tidy_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/platform/*.cpp ${PROJECT_SOURCE_DIR}/quivermantle/*.cpp
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/tools/*.cpp)
  foreach(source ${tidy_sources})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
    add_test(NAME clang_tidy/${rel}
      COMMAND ${QM_CLANG_TIDY_EXECUTABLE} -p ${PROJECT_BINARY_DIR} --quiet --warnings-as-errors=* ${source})
    set_tests_properties(clang_tidy/${rel} PROPERTIES LABELS clang_tidy TIMEOUT 600)
  endforeach()
endif()
