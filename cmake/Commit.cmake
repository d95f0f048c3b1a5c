# Writes OUT, a C++ source defining agent::http::CommitNo(): the source revision of SOURCE_DIR
# (git rev-parse HEAD), or the AGENT_COMMIT environment value, or forty zeros when neither is
# available (a build from an exported tree). The file is rewritten only when the text changes, so
# an unchanged revision recompiles nothing.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "$ENV{AGENT_COMMIT}")
endif()
string(LENGTH "${commit}" length)
if(NOT length EQUAL 40 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "0000000000000000000000000000000000000000")
endif()
set(text "// Generated at build time.\n#include \"http/routes.h\"\nconst char* agent::http::CommitNo() { return \"${commit}\"; }\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE "${OUT}" "${text}")
endif()
