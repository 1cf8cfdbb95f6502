# The build configuration table: generated at build time from the settings file
# of the environment chosen with ZM_ENV (config/env/${ZM_ENV}.json) into
# ${CMAKE_BINARY_DIR}/generated/kestrel_table.h. Editing the settings file
# regenerates the header and rebuilds what includes it; a settings file that
# breaks the table's rules fails the build (see kestrel_generate.cmake).

# The name becomes part of a path: keep it a plain file name.
if(NOT ZM_ENV MATCHES "^[a-z0-9][a-z0-9_-]*$")
  message(FATAL_ERROR "ZM_ENV \"${ZM_ENV}\" is no environment name: use lower-case letters, "
                      "digits, '-' and '_', naming config/env/<name>.json")
endif()
set(ZM_KESTREL_SETTINGS ${CMAKE_SOURCE_DIR}/config/env/${ZM_ENV}.json)
if(NOT EXISTS ${ZM_KESTREL_SETTINGS})
  file(GLOB _zm_known_envs RELATIVE ${CMAKE_SOURCE_DIR}/config/env ${CMAKE_SOURCE_DIR}/config/env/*.json)
  list(TRANSFORM _zm_known_envs REPLACE "\\.json$" "")
  message(FATAL_ERROR "ZM_ENV \"${ZM_ENV}\": there is no settings file ${ZM_KESTREL_SETTINGS} "
                      "(known environments: ${_zm_known_envs})")
endif()

set(ZM_KESTREL_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/kestrel_generate.cmake)
set(ZM_KESTREL_HEADER ${CMAKE_BINARY_DIR}/generated/kestrel_table.h)
add_custom_command(
  OUTPUT ${ZM_KESTREL_HEADER}
  COMMAND ${CMAKE_COMMAND} -DKESTREL_SETTINGS=${ZM_KESTREL_SETTINGS}
          -DKESTREL_OUTPUT=${ZM_KESTREL_HEADER} -DKESTREL_ENV_NAME=${ZM_ENV}
          -P ${ZM_KESTREL_GENERATOR}
  DEPENDS ${ZM_KESTREL_SETTINGS} ${ZM_KESTREL_GENERATOR}
  COMMENT "Generating the build configuration table of environment ${ZM_ENV}"
  VERBATIM)
# Listed among zm_app's sources (a header, so nothing is compiled for it): the
# header is then generated before zm_app compiles and whenever its settings
# file changes.
list(APPEND ZM_GENERATED_SOURCES ${ZM_KESTREL_HEADER})

if(ZM_BUILD_TESTS)
  enable_testing()
  # Feeds the generator broken settings files derived from the dev table and
  # expects each one refused; also compiles a header with awkward texts.
  add_test(NAME kestrel_generator_checks
    COMMAND ${CMAKE_COMMAND}
            -DGENERATOR=${ZM_KESTREL_GENERATOR}
            -DBASE_SETTINGS=${CMAKE_SOURCE_DIR}/config/env/dev.json
            -DWORK_DIR=${CMAKE_BINARY_DIR}/kestrel_generator_checks
            -DCXX=${CMAKE_CXX_COMPILER}
            -P ${CMAKE_CURRENT_LIST_DIR}/check_kestrel_generator.cmake)
endif()
