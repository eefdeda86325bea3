# Fails unless each built file carries the hardening of cmake/Hardening.cmake: a position-independent
# executable, full RELRO bound at load, the stack protector's and fortified calls' checks, and every unit of
# the project's own compiled with the stack options (read from the compiler's record in the debug data).
#   cmake -DREADELF=<readelf> -DFILES=<file;...> -P check_hardening.cmake
set(failures "")
foreach(file ${FILES})
  execute_process(COMMAND ${READELF} -W -h -l -d --dyn-syms ${file}
    OUTPUT_VARIABLE elf RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    list(APPEND failures "${file}: readelf failed: ${error}")
    continue()
  endif()
  # What the file must show, each with what its absence says.
  set(marks
    "Type: +DYN|not position-independent (ELF type is not DYN)"
    "GNU_RELRO|no RELRO segment"
    "\\(BIND_NOW\\)|Flags:[^\n]* NOW|symbols are not bound at load (no BIND_NOW)"
    "__stack_chk_fail|no stack protector check"
    "__[a-z0-9_]+_chk@|no fortified call")
  foreach(mark ${marks})
    string(REGEX MATCH "[^|]*$" absent "${mark}")
    string(REGEX REPLACE "\\|[^|]*$" "" pattern "${mark}")
    if(NOT elf MATCHES "${pattern}")
      list(APPEND failures "${file}: ${absent}")
    endif()
  endforeach()
  # The compiler's record of its options, one per compiled unit of the project's own.
  file(STRINGS ${file} producers REGEX "^GNU C(\\+\\+)?[0-9]* [0-9]")
  if(NOT producers)
    list(APPEND failures "${file}: no compiler record in its debug data")
  endif()
  foreach(producer ${producers})
    foreach(option -fstack-protector-strong -fstack-clash-protection)
      string(FIND "${producer}" "${option}" on)
      string(REPLACE "-f" "-fno-" off_option "${option}")
      string(REGEX REPLACE "-strong$" "" off_option "${off_option}")
      string(FIND "${producer}" "${off_option}" off)
      if(on EQUAL -1 OR NOT off EQUAL -1)
        list(APPEND failures "${file}: a unit built without ${option}: ${producer}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "hardened: ${FILES}")
