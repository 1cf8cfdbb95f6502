# Writes the build configuration table header from one environment's settings
# file. Run in script mode:
#
#   cmake -DKESTREL_SETTINGS=<settings.json> -DKESTREL_OUTPUT=<header>
#         -DKESTREL_ENV_NAME=<name> -P kestrel_generate.cmake
#
# The settings file is a JSON array of exactly 56 entries in table order, each
# {"key": "UPPER_SNAKE", "value": "text"}. A value may instead be
# {"sameAs": "EARLIER_KEY"}: that entry then uses the same constant as the
# earlier entry. Every key and value must be printable ASCII text; numbers,
# booleans and null are refused, because the app reads every entry as text
# ("false", "005485"). Any broken rule stops the build with every problem
# listed, and the header is left untouched.
#
# The header declares, in namespace kestrel, kKeys and kValues: two constexpr
# arrays of std::string_view of the same length, entry n of the table at
# position n of both.

cmake_minimum_required(VERSION 3.25)

set(_expected_count 56)

foreach(_var KESTREL_SETTINGS KESTREL_OUTPUT KESTREL_ENV_NAME)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "kestrel table: ${_var} is not set")
  endif()
endforeach()
if(NOT KESTREL_ENV_NAME MATCHES "^[a-z0-9][a-z0-9_-]*$")
  message(FATAL_ERROR "kestrel table: \"${KESTREL_ENV_NAME}\" is no environment name "
                      "(lower-case letters, digits, '-' and '_')")
endif()
if(NOT EXISTS "${KESTREL_SETTINGS}")
  message(FATAL_ERROR "kestrel table: settings file ${KESTREL_SETTINGS} does not exist")
endif()

file(READ "${KESTREL_SETTINGS}" _json)
set(_where "kestrel table: ${KESTREL_SETTINGS}")

string(JSON _top_type ERROR_VARIABLE _err TYPE "${_json}")
if(_err)
  message(FATAL_ERROR "${_where}: not valid JSON: ${_err}")
endif()
if(NOT _top_type STREQUAL "ARRAY")
  message(FATAL_ERROR "${_where}: the settings must be a JSON array of "
                      "{\"key\": ..., \"value\": ...} entries in table order, not ${_top_type}")
endif()

string(JSON _count LENGTH "${_json}")
set(_problems "")
# A function, not a macro: a macro would re-read backslashes in the text.
function(_problem text)
  set(_problems "${_problems}\n  ${text}" PARENT_SCOPE)
endfunction()

if(NOT _count EQUAL _expected_count)
  _problem("the table has exactly ${_expected_count} entries, the settings file has ${_count}")
endif()

# Printable ASCII only: space (0x20) to tilde (0x7e).
set(_printable "^[ -~]*$")

# Entries are kept in numbered variables, never in CMake lists: values may hold
# ';' and brackets, which lists would split or mangle.
if(_count GREATER 0)
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    math(EXPR _n "${_i} + 1")
    set(_label "entry ${_n}")
    set(_key_${_i} "")
    set(_value_${_i} "")
    set(_same_${_i} "")

    string(JSON _entry_type TYPE "${_json}" ${_i})
    if(NOT _entry_type STREQUAL "OBJECT")
      _problem("${_label}: must be an object {\"key\": ..., \"value\": ...}, not ${_entry_type}")
      continue()
    endif()

    # Exactly the members "key" and "value": a misspelt member is an error,
    # not a silently missing entry.
    string(JSON _members LENGTH "${_json}" ${_i})
    set(_has_key FALSE)
    set(_has_value FALSE)
    if(_members GREATER 0)
      math(EXPR _mlast "${_members} - 1")
      foreach(_m RANGE ${_mlast})
        string(JSON _member MEMBER "${_json}" ${_i} ${_m})
        if(_member STREQUAL "key")
          set(_has_key TRUE)
        elseif(_member STREQUAL "value")
          set(_has_value TRUE)
        else()
          _problem("${_label}: unknown member \"${_member}\" (only \"key\" and \"value\")")
        endif()
      endforeach()
    endif()
    if(NOT _has_key OR NOT _has_value)
      _problem("${_label}: needs both \"key\" and \"value\"")
      continue()
    endif()

    string(JSON _key_type TYPE "${_json}" ${_i} key)
    if(NOT _key_type STREQUAL "STRING")
      _problem("${_label}: the key must be JSON text, not ${_key_type}")
      continue()
    endif()
    string(JSON _key GET "${_json}" ${_i} key)
    if(NOT _key MATCHES "${_printable}")
      _problem("${_label}: the key holds a non-ASCII or control character")
      continue()
    endif()
    if(NOT _key MATCHES "^[A-Z][A-Z0-9]*(_[A-Z0-9]+)*$")
      _problem("${_label}: key \"${_key}\" is not upper snake case (like BASE_API_URL)")
      continue()
    endif()
    set(_label "entry ${_n} (${_key})")
    if(DEFINED _index_of_${_key})
      math(EXPR _first "${_index_of_${_key}} + 1")
      _problem("${_label}: duplicate key, already entry ${_first}")
      continue()
    endif()
    set(_index_of_${_key} ${_i})
    set(_key_${_i} "${_key}")

    string(JSON _value_type TYPE "${_json}" ${_i} value)
    if(_value_type STREQUAL "STRING")
      string(JSON _value GET "${_json}" ${_i} value)
      if(NOT _value MATCHES "${_printable}")
        _problem("${_label}: the value holds a non-ASCII or control character")
        continue()
      endif()
      set(_value_${_i} "${_value}")
    elseif(_value_type STREQUAL "OBJECT")
      string(JSON _same_count LENGTH "${_json}" ${_i} value)
      set(_same_type "")
      if(_same_count EQUAL 1)
        string(JSON _same_member MEMBER "${_json}" ${_i} value 0)
        if(_same_member STREQUAL "sameAs")
          string(JSON _same_type TYPE "${_json}" ${_i} value sameAs)
        endif()
      endif()
      if(NOT _same_type STREQUAL "STRING")
        _problem("${_label}: an object value must be {\"sameAs\": \"EARLIER_KEY\"}")
        continue()
      endif()
      string(JSON _target GET "${_json}" ${_i} value sameAs)
      if(NOT _target MATCHES "^[A-Z][A-Z0-9]*(_[A-Z0-9]+)*$" OR NOT DEFINED _index_of_${_target})
        _problem("${_label}: sameAs must name an earlier key of the table")
        continue()
      endif()
      set(_t ${_index_of_${_target}})
      if(NOT _same_${_t} STREQUAL "")
        set(_why "${_target} is itself sameAs ${_same_${_t}}")
        _problem("${_label}: sameAs must name an entry with text of its own, ${_why}")
        continue()
      endif()
      if(_t EQUAL _i)
        _problem("${_label}: sameAs names its own entry")
        continue()
      endif()
      set(_same_${_i} "${_target}")
      set(_shared_${_target} TRUE)
    else()
      string(TOLOWER "${_value_type}" _kind)
      set(_hint "write it in double quotes (\"false\", \"005485\")")
      _problem("${_label}: the value is a JSON ${_kind}; every value is text, ${_hint}")
    endif()
  endforeach()
endif()

if(NOT _problems STREQUAL "")
  message(FATAL_ERROR "${_where} breaks the rules of the build configuration table:${_problems}")
endif()

# A C++ string literal for printable ASCII text. Besides '\' and '"', text
# with "??" gets every '?' escaped: C++20 has no trigraphs, but compilers
# still warn about them.
function(_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(FIND "${text}" "??" _pair)
  if(_pair GREATER_EQUAL 0)
    string(REPLACE "?" "\\?" text "${text}")
  endif()
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

get_filename_component(_settings_name "${KESTREL_SETTINGS}" NAME)
set(_h "// Generated from ${_settings_name} by kestrel_generate.cmake: do not edit.\n")
string(APPEND _h "//\n// The build configuration table of environment \"${KESTREL_ENV_NAME}\": ")
string(APPEND _h "keys and values in table\n// order, entry n at position n of both arrays.\n")
string(APPEND _h "#pragma once\n\n#include <array>\n#include <cstddef>\n#include <string_view>\n\n")
string(APPEND _h "namespace kestrel {\n\n")
string(APPEND _h "inline constexpr std::string_view kEnvironmentName = \"${KESTREL_ENV_NAME}\";\n")
string(APPEND _h "inline constexpr std::size_t kEntryCount = ${_count};\n\n")

set(_shared_decls "")
set(_keys "")
set(_values "")
foreach(_i RANGE ${_last})
  _literal(_key_lit "${_key_${_i}}")
  string(APPEND _keys "    ${_key_lit},\n")
  if(NOT _same_${_i} STREQUAL "")
    string(APPEND _values "    kShared_${_same_${_i}},\n")
  elseif(_shared_${_key_${_i}})
    _literal(_value_lit "${_value_${_i}}")
    string(APPEND _shared_decls
           "inline constexpr std::string_view kShared_${_key_${_i}} = ${_value_lit};\n")
    string(APPEND _values "    kShared_${_key_${_i}},\n")
  else()
    _literal(_value_lit "${_value_${_i}}")
    string(APPEND _values "    ${_value_lit},\n")
  endif()
endforeach()

if(NOT _shared_decls STREQUAL "")
  string(APPEND _h "// Texts that several keys hold, written once.\n${_shared_decls}\n")
endif()
string(APPEND _h "inline constexpr std::array<std::string_view, kEntryCount> kKeys = {\n")
string(APPEND _h "${_keys}};\n\n")
string(APPEND _h "inline constexpr std::array<std::string_view, kEntryCount> kValues = {\n")
string(APPEND _h "${_values}};\n\n")
string(APPEND _h "}  // namespace kestrel\n")

# Write beside the target and rename, so that an interrupted run never leaves
# half a header behind.
file(WRITE "${KESTREL_OUTPUT}.tmp" "${_h}")
file(RENAME "${KESTREL_OUTPUT}.tmp" "${KESTREL_OUTPUT}")
