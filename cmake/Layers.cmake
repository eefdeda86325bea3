# The layering is checked with every build (an include that runs up a layer fails it) and by ctest, which
# also checks that the check itself catches such an include.
file(GLOB_RECURSE layered_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/platform/*.hpp ${PROJECT_SOURCE_DIR}/platform/*.cpp
  ${PROJECT_SOURCE_DIR}/quivermantle/*.hpp ${PROJECT_SOURCE_DIR}/quivermantle/*.cpp
  ${PROJECT_SOURCE_DIR}/src/*.hpp ${PROJECT_SOURCE_DIR}/src/*.hpp.in ${PROJECT_SOURCE_DIR}/src/*.cpp)
set(layers_stamp ${PROJECT_BINARY_DIR}/layers.stamp)
add_custom_command(OUTPUT ${layers_stamp}
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${layers_stamp}
  DEPENDS ${layered_sources} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
  COMMENT "Checking the include layers" VERBATIM)
add_custom_target(include_layers ALL DEPENDS ${layers_stamp})
add_dependencies(quivermantle include_layers)
