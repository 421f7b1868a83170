# The fuzz-only configuration (-DMIREO_FUZZ=ON): the libFuzzer targets of
# tests/fuzz and nothing else. libFuzzer needs clang.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MIREO_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network WebSockets)
# The realtime client's join awaits a token through QCoro's task type.
find_package(QCoro6 REQUIRED COMPONENTS Core)
add_subdirectory(tests/fuzz)
