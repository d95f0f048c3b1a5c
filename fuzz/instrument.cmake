# Compiler flags of a fuzzing build (AGENT_FUZZ=ON), included by the top-level CMakeLists.txt
# before any module is added, so that every agent library is instrumented for coverage (libFuzzer)
# and checked by AddressSanitizer and UndefinedBehaviorSanitizer. Only the targets in fuzz/ link
# the libFuzzer driver (see fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR
    "AGENT_FUZZ needs clang (libFuzzer); configure a separate build directory with "
    "CC=clang-16 CXX=clang++-16 (scripts/fuzz.sh does), this one uses ${CMAKE_CXX_COMPILER_ID}")
endif()
if(AGENT_TSAN OR AGENT_ASAN)
  message(FATAL_ERROR "AGENT_FUZZ brings its own sanitizers: turn AGENT_TSAN and AGENT_ASAN off")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
