# Building with clang: asio looks for clang's coroutine support only in its pre-standard form, so it is
# told that clang's C++20 coroutines are there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
