# The runtime's JavaScript prelude, platform/runtime/prelude.js, compiled into
# zm_platform: embed_text.cmake writes its bytes into
# ${CMAKE_BINARY_DIR}/generated/runtime_prelude.cpp, which defines
# rt::preludeSource() (platform/runtime/prelude.h). Editing the file rebuilds
# the source. The suite checks that the text parses as JavaScript
# (tests/prelude_test.cpp).
set(ZM_PRELUDE_JS ${CMAKE_SOURCE_DIR}/platform/runtime/prelude.js)
set(ZM_PRELUDE_SOURCE ${CMAKE_BINARY_DIR}/generated/runtime_prelude.cpp)
add_custom_command(
  OUTPUT ${ZM_PRELUDE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DEMBED_INPUT=${ZM_PRELUDE_JS} -DEMBED_OUTPUT=${ZM_PRELUDE_SOURCE}
          -DEMBED_HEADER=platform/runtime/prelude.h -DEMBED_FUNCTION=rt::preludeSource
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  DEPENDS ${ZM_PRELUDE_JS} ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  COMMENT "Embedding the runtime's JavaScript prelude"
  VERBATIM)
target_sources(zm_platform PRIVATE ${ZM_PRELUDE_SOURCE})
