# Fails when a source under ROOT includes a header of a floor above its own. The floors, lowest first:
#   platform/
#   quivermantle/records/ (the records and their JSON forms)
#   quivermantle/api/ (requests, answers, record paging)
#   quivermantle/jobs/ (the job store)
#   quivermantle/output/ (result files, history logs, crawl folders and their analyses)
#   src/credentials/, src/dispatch/ (what every command stands on)
#   src/commands/
#   the rest of src/ (the command table and start-up)
# tools/, tests/ and bench/ stand above them all.
#   cmake -DROOT=<folder> -P check_layers.cmake
cmake_policy(SET CMP0057 NEW)
set(floors "platform" "quivermantle/records" "quivermantle/api" "quivermantle/jobs" "quivermantle/output"
  "src/credentials|src/dispatch" "src/commands" "src/program|src/app_context|src/main|src/program_version")
set(above_all tools tests bench)
list(LENGTH floors floor_count)
math(EXPR last "${floor_count} - 1")

# Every source of the tree once, with the floor it belongs to (the last floor takes what is left of src/).
set(claimed "")
set(found "")
foreach(index RANGE 0 ${last})
  list(GET floors ${index} floor)
  string(REPLACE "|" ";" prefixes "${floor}")
  set(sources "")
  foreach(prefix ${prefixes})
    if(IS_DIRECTORY ${ROOT}/${prefix})
      file(GLOB_RECURSE in_prefix ${ROOT}/${prefix}/*.hpp ${ROOT}/${prefix}/*.cpp ${ROOT}/${prefix}/*.hpp.in)
    else()
      file(GLOB in_prefix ${ROOT}/${prefix}.hpp ${ROOT}/${prefix}.cpp ${ROOT}/${prefix}.hpp.in)
    endif()
    list(APPEND sources ${in_prefix})
  endforeach()
  set(forbidden ${above_all})
  math(EXPR next "${index} + 1")
  if(next LESS_EQUAL last)
    foreach(upper RANGE ${next} ${last})
      list(GET floors ${upper} name)
      list(APPEND forbidden ${name})
    endforeach()
  endif()
  list(JOIN forbidden "|" pattern)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${pattern})[/.]")
    foreach(line ${lines})
      file(RELATIVE_PATH name ${ROOT} ${source})
      string(STRIP "${line}" line)
      list(APPEND found "${name}: ${line}")
    endforeach()
    list(APPEND claimed ${source})
  endforeach()
endforeach()

# A new folder of quivermantle/ or src/ must be given a floor.
file(GLOB_RECURSE program_sources ${ROOT}/quivermantle/*.hpp ${ROOT}/quivermantle/*.cpp ${ROOT}/src/*.hpp
  ${ROOT}/src/*.cpp ${ROOT}/src/*.hpp.in)
foreach(source ${program_sources})
  if(NOT source IN_LIST claimed)
    file(RELATIVE_PATH name ${ROOT} ${source})
    list(APPEND found "${name}: stands on no floor")
  endif()
endforeach()

if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "Includes that run up a floor (platform < quivermantle/records < quivermantle/api < "
    "quivermantle/jobs < quivermantle/output < src/credentials, src/dispatch < src/commands < the rest of "
    "src):\n  ${text}")
endif()
