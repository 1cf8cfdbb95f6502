# Writes a C++ source that holds a text file's bytes, exactly as they are,
# behind a function that answers them as a std::string_view. Run in script
# mode:
#
#   cmake -DEMBED_INPUT=<file> -DEMBED_OUTPUT=<source.cpp>
#         -DEMBED_HEADER=<header that declares the function>
#         -DEMBED_FUNCTION=<qualified name, e.g. rt::preludeSource> -P embed_text.cmake
#
# The bytes are written as numbers, so that no character of the text (a
# quote, a backslash, a NUL) can end a literal early. An empty input stops
# the build.

cmake_minimum_required(VERSION 3.25)

foreach(_var EMBED_INPUT EMBED_OUTPUT EMBED_HEADER EMBED_FUNCTION)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "embed_text: ${_var} is not set")
  endif()
endforeach()

file(READ "${EMBED_INPUT}" _hex HEX)
if(_hex STREQUAL "")
  message(FATAL_ERROR "embed_text: ${EMBED_INPUT} is empty")
endif()
string(LENGTH "${_hex}" _length)
math(EXPR _bytes "${_length} / 2")

# Sixteen bytes to a line, each as 0xNN.
string(REPEAT "[0-9a-f]" 32 _line)
string(REGEX REPLACE "(${_line})" "\\1\n" _hex "${_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _hex "${_hex}")

cmake_path(GET EMBED_INPUT FILENAME _name)
file(CONFIGURE OUTPUT "${EMBED_OUTPUT}" @ONLY CONTENT [=[
// Generated from @_name@ (@_bytes@ bytes) by cmake/embed_text.cmake, at build
// time: edit that file, not this one.
#include "@EMBED_HEADER@"

namespace {
const unsigned char kText[] = {
@_hex@
};
}  // namespace

std::string_view @EMBED_FUNCTION@() {
  return {reinterpret_cast<const char*>(kText), sizeof kText};
}
]=])
