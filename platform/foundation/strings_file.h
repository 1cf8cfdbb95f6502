// Strings files (InfoPlist.strings and the like): a table of text keys.
//
// A strings file is read in any of the forms app bundles ship it in:
//   - a binary property list, or an XML property list, whose root is a
//     dictionary (the limits of plist.h apply);
//   - the text form, in UTF-8, or in UTF-16 (little or big endian) with a
//     byte-order mark; UTF-8 may also start with a byte-order mark:
//
//       /* A block comment */
//       "CFBundleDisplayName" = "Boutique";   // a line comment
//       NSCameraUsageDescription = "Scan \"codes\"\n\U00e9";
//       "SameAsKey";                          // the value is the key itself
//
//     Keys and values are quoted ("..." or '...') or unquoted; an unquoted
//     string is a run of the letters A-Z a-z, the digits and _ $ / : . -
//     Quoted strings may span lines and take the escapes \a \b \f \n \r \t
//     \v \" \' \\, \U or \u with one to four hex digits (a UTF-16 unit; a
//     surrogate pair is two escapes), and \ with one to three octal digits
//     up to \177; a backslash before any other character stands for that
//     character. The whole table may be wrapped in { }. When a key comes
//     twice, the later value counts.
//
// Malformed input is refused as a whole with the line and what is wrong; the
// reader is not recursive and holds at most the file and its decoded text.
// The text form holds at most kMaxPlistValues keys and values together (the
// property-list limit), a key given twice counting each time.
// No key may hold U+0000 (in any form).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace ns {

// The table in the bytes of a strings file. On failure returns nullopt and,
// when error is given, says why ("line 3: expected ';' after the value of
// \"Title\"").
std::optional<Dictionary> stringsFromBytes(std::string_view bytes, std::string* error);

// Reads a strings file (a regular file of at most kMaxPlistBytes). The
// message names the file, and for the text form the line.
std::optional<Dictionary> readStringsFile(const std::filesystem::path& file, std::string* error);

}  // namespace ns
