# Checks of the build configuration table generator, run by ctest:
#
#   cmake -DGENERATOR=<kestrel_generate.cmake> -DBASE_SETTINGS=<dev.json>
#         -DWORK_DIR=<scratch dir> -DCXX=<C++ compiler> -P check_kestrel_generator.cmake
#
# Starts from a valid settings file and breaks one rule at a time; the
# generator must refuse each variant with a message naming the fault and must
# leave no header behind. A variant with quotes, backslashes and CMake-special
# characters in its texts must come out as C++ literals holding exactly those
# texts, which a compiler checks.

cmake_minimum_required(VERSION 3.25)

foreach(_var GENERATOR BASE_SETTINGS WORK_DIR CXX)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "check_kestrel_generator: ${_var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(READ "${BASE_SETTINGS}" base)
set(failures "")

# Runs the generator on `json`; sets rc, err and header in the caller.
# (Functions, not macros: a macro would re-read the JSON's backslashes.)
function(generate name json)
  set(_settings "${WORK_DIR}/${name}.json")
  set(header "${WORK_DIR}/${name}/kestrel_table.h")
  file(WRITE "${_settings}" "${json}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DKESTREL_SETTINGS=${_settings}" "-DKESTREL_OUTPUT=${header}"
            "-DKESTREL_ENV_NAME=check" -P "${GENERATOR}"
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE _out
    ERROR_VARIABLE err)
  # CMake wraps long error lines: compare messages with whitespace folded.
  string(REGEX REPLACE "[ \t\r\n]+" " " err "${err}")
  set(rc "${rc}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(header "${header}" PARENT_SCOPE)
endfunction()

function(expect_refused name fragment json)
  generate(${name} "${json}")
  if(rc EQUAL 0)
    string(APPEND failures "\n  ${name}: accepted")
  elseif(NOT err MATCHES "${fragment}")
    string(APPEND failures "\n  ${name}: refused without \"${fragment}\":\n${err}")
  elseif(EXISTS "${header}")
    string(APPEND failures "\n  ${name}: refused but wrote a header")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# The valid settings file passes as it is.
generate(valid "${base}")
if(NOT rc EQUAL 0 OR NOT EXISTS "${header}")
  message(FATAL_ERROR "check_kestrel_generator: the base settings file is refused:\n${err}")
endif()
# SLOTS_API and TIME_SLOTS_API are written as one constant: declared once,
# used at both places.
file(READ "${header}" text)
string(REGEX MATCHALL "kShared_SLOTS_API" uses "${text}")
list(LENGTH uses uses)
if(NOT uses EQUAL 3)
  string(APPEND failures "\n  valid: kShared_SLOTS_API appears ${uses} times, not 3")
endif()

# Entry 0 is ENV, 1 BV_SHARED_KEY, 8 SLOTS_API, 37 ALERT_DISABLED_FEATURES,
# 50 TIME_SLOTS_API ({"sameAs": "SLOTS_API"}), 54 PAYMENT_GATEWAY_ID.
string(JSON j REMOVE "${base}" 55)
expect_refused(entries_55 "exactly 56 entries, the settings file has 55" "${j}")
string(JSON j SET "${base}" 56 [=[{"key": "EXTRA_API", "value": "/x"}]=])
expect_refused(entries_57 "exactly 56 entries, the settings file has 57" "${j}")
string(JSON j SET "${base}" 54 value 5485)
expect_refused(number_value "entry 55 \\(PAYMENT_GATEWAY_ID\\): the value is a JSON number" "${j}")
string(JSON j SET "${base}" 37 value false)
expect_refused(boolean_value "entry 38 \\(ALERT_DISABLED_FEATURES\\): the value is a JSON boolean"
               "${j}")
string(JSON j SET "${base}" 0 value null)
expect_refused(null_value "entry 1 \\(ENV\\): the value is a JSON null" "${j}")
string(JSON j SET "${base}" 0 value [=[["dev"]]=])
expect_refused(array_value "entry 1 \\(ENV\\): the value is a JSON array" "${j}")
string(JSON j SET "${base}" 1 key [=["ENV"]=])
expect_refused(duplicate_key "entry 2 \\(ENV\\): duplicate key, already entry 1" "${j}")
string(JSON j SET "${base}" 0 key [=["env"]=])
expect_refused(lower_case_key "key \"env\" is not upper snake case" "${j}")
string(JSON j SET "${base}" 0 key [=["BASE__URL"]=])
expect_refused(double_underscore_key "key \"BASE__URL\" is not upper snake case" "${j}")
string(JSON j SET "${base}" 0 key [=[""]=])
expect_refused(empty_key "key \"\" is not upper snake case" "${j}")
string(JSON j SET "${base}" 0 key 1)
expect_refused(number_key "entry 1: the key must be JSON text, not NUMBER" "${j}")
string(JSON j SET "${base}" 0 key [=["\u00c9NV"]=])
expect_refused(non_ascii_key "entry 1: the key holds a non-ASCII" "${j}")
string(JSON j SET "${base}" 0 value [=["d\u00e9v"]=])
expect_refused(non_ascii_value "entry 1 \\(ENV\\): the value holds a non-ASCII" "${j}")
string(JSON j SET "${base}" 0 value [=["de\nv"]=])
expect_refused(control_value "entry 1 \\(ENV\\): the value holds a non-ASCII or control" "${j}")
string(JSON j SET "${base}" 0 [=[{"key": "ENV", "vaule": "dev"}]=])
expect_refused(misspelt_member "unknown member \"vaule\"" "${j}")
string(JSON j SET "${base}" 0 [=["ENV=dev"]=])
expect_refused(entry_not_object "entry 1: must be an object" "${j}")
string(JSON j SET "${base}" 50 value [=[{"sameAs": "NO_SUCH_API"}]=])
expect_refused(same_as_unknown "TIME_SLOTS_API\\): sameAs must name an earlier key" "${j}")
string(JSON j SET "${base}" 8 value [=[{"sameAs": "FORTER_API"}]=])
expect_refused(same_as_later "SLOTS_API\\): sameAs must name an earlier key" "${j}")
string(JSON j SET "${base}" 50 value [=[{"sameAs": "TIME_SLOTS_API"}]=])
expect_refused(same_as_self "sameAs names its own entry" "${j}")
string(JSON j SET "${base}" 51 value [=[{"sameAs": "TIME_SLOTS_API"}]=])
expect_refused(same_as_chain "TIME_SLOTS_API is itself sameAs SLOTS_API" "${j}")
string(JSON j SET "${base}" 50 value [=[{"like": "SLOTS_API"}]=])
expect_refused(object_value "an object value must be \\{\"sameAs\"" "${j}")
expect_refused(top_level_object "must be a JSON array" [=[{"ENV": "dev"}]=])
expect_refused(not_json "not valid JSON" [=[[{"key": "ENV", "value": "dev"},]=])
# Every fault is listed, not just the first one.
string(JSON j SET "${base}" 54 value 5485)
string(JSON j SET "${j}" 0 key [=["env"]=])
expect_refused(all_faults_listed "is not upper snake case.*PAYMENT_GATEWAY_ID" "${j}")

# Awkward but valid texts, one of them shared through sameAs.
string(JSON j SET "${base}" 0 value [=["say \"hi\" C:\\dir a;b [x] {y} ${z} @w@ ??= \\n"]=])
string(JSON j SET "${j}" 8 value [=["\"\\"]=])
generate(awkward "${j}")
if(NOT rc EQUAL 0)
  string(APPEND failures "\n  awkward: refused:\n${err}")
else()
  file(WRITE "${WORK_DIR}/probe.cpp" [==[
#include "kestrel_table.h"
static_assert(kestrel::kEntryCount == 56 && kestrel::kKeys.size() == kestrel::kValues.size());
static_assert(kestrel::kEnvironmentName == "check");
static_assert(kestrel::kKeys[0] == "ENV");
static_assert(kestrel::kValues[0] == R"(say "hi" C:\dir a;b [x] {y} ${z} @w@ ??= \n)");
static_assert(kestrel::kValues[8] == R"("\)");
static_assert(kestrel::kValues[50].data() == kestrel::kValues[8].data());
int main() {}
]==])
  execute_process(
    COMMAND "${CXX}" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
            "-I${WORK_DIR}/awkward" "${WORK_DIR}/probe.cpp"
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE _out
    ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(APPEND failures "\n  awkward: the header does not hold the texts:\n${err}")
  endif()
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "check_kestrel_generator failed:${failures}")
endif()
message(STATUS "check_kestrel_generator: all checks passed")
