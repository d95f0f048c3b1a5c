# agent_module(<name> [DEPS targets...])
#   One static library per module folder: agent_<name> from every .cpp of the folder (sub-folders
#   excluded). Headers are included as "<module>/<file>.h" from src/.
function(agent_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(sources)
    add_library(agent_${name} STATIC ${sources})
    target_include_directories(agent_${name} PUBLIC ${AGENT_SRC_DIR})
    target_link_libraries(agent_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(agent_${name} INTERFACE)
    target_include_directories(agent_${name} INTERFACE ${AGENT_SRC_DIR})
    target_link_libraries(agent_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# agent_test_code(<target>)
#   Test code is compiled with -Og: the gtest macros make large functions that take twice as long
#   to build at -O2, and a test waits on sockets and processes, not on its own code. The code under
#   test keeps the build type's flags (it is compiled in the modules' libraries).
function(agent_test_code target)
  target_compile_options(${target} PRIVATE -Og)
endfunction()

# agent_test(<name> SOURCES files... [DEPS targets...] [LABELS labels...] [COST n])
#   A GoogleTest program registered with CTest. AGENT_SOURCE_DIR and AGENT_BINARY_DIR are defined
#   so that tests find tests/fixtures and the built programs (agent, sink). COST (seconds, roughly)
#   lets ctest start the longest programs first when it has no timings of its own yet.
function(agent_test name)
  cmake_parse_arguments(ARG "" "COST" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${AGENT_SANITIZER_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  agent_test_code(${name})
  target_compile_definitions(${name} PRIVATE
    AGENT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" AGENT_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(properties TIMEOUT 600)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_COST)
    list(APPEND properties COST ${ARG_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()
