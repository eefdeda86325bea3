set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# The warning set of the project's own code, as errors. Third-party headers come in as system headers
# (imported targets and /usr/include), where none of it applies.
option(QM_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors" ON)
set(qm_warning_set
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wcast-qual -Wcast-align
  -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations -Wundef -Wnon-virtual-dtor -Woverloaded-virtual
  -Wextra-semi)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND qm_warning_set -Wduplicated-cond -Wduplicated-branches -Wlogical-op)
  # GCC 12 reports asio's coroutine frame allocator as a mismatched new/delete pair; it is not.
  list(APPEND qm_warning_set -Wno-mismatched-new-delete)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # GCC's -Wnull-dereference is a flow analysis that fires inside asio's and libstdc++'s inlined code, which
  # the system-header exemption does not cover; clang's looks at our own expressions only.
  list(APPEND qm_warning_set -Wnull-dereference -Wmissing-prototypes)
endif()
if(QM_WARNINGS_AS_ERRORS)
  list(APPEND qm_warning_set -Werror)
endif()
add_library(qm_warnings INTERFACE)
target_compile_options(qm_warnings INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:${qm_warning_set}>")

# Gives every target built from this source tree the warning set. Called once, after all folders are added.
function(qm_use_project_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE qm_warnings)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    qm_use_project_warnings(${subdir})
  endforeach()
endfunction()
