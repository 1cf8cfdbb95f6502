/*
 * Turns the bytes of a strings file into a dictionary of text. stringsFromBytes sends binary
 * property lists, and decoded text whose first non-blank character is '<', to valueFromPlist
 * through fromPlist. Any other text is decoded to UTF-8 by decode and then read by a TextParser,
 * one `key = value;` entry at a time. The decoder and the parser report problems through a shared
 * Failure, whose line and message stringsFromBytes joins into the error text; readStringsFile puts
 * the file name in front.
 */
#include "platform/foundation/strings_file.h"

#include <cstdint>
#include <cstdio>

#include "platform/foundation/file.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/text.h"

namespace ns {

namespace {

// A problem found in the text form: the 1-based line it was found on and what went wrong, turned
// into "line N: what" by stringsFromBytes.
struct Failure {
  std::size_t line;
  std::string what;
};

std::size_t lineAt(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

// The text of the file as UTF-8, decoded by its byte-order mark.
std::optional<std::string> decode(std::string_view bytes, Failure* failure) {
  auto has = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
  // A UTF-16 byte-order mark makes every following byte pair one UTF-16 unit, and the mark itself
  // is dropped so it never reaches the output.
  if (has("\xFF\xFE") || has("\xFE\xFF")) {
    const bool little = has("\xFF\xFE");
    bytes.remove_prefix(2);
    // Odd byte counts are refused before the loop, so unit(i) can always read bytes[at + 1].
    if (bytes.size() % 2 != 0) {
      *failure = {1, "UTF-16 text with an odd number of bytes"};
      return std::nullopt;
    }
    std::string out;
    // Each 2-byte unit becomes at most 3 UTF-8 bytes, and a 4-byte pair becomes 4, so one and a
    // half times the input is enough.
    out.reserve(bytes.size() + bytes.size() / 2);
    std::size_t line = 1;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      auto unit = [&](std::size_t at) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return little ? (a | (b << 8)) : ((a << 8) | b);
      };
      std::uint32_t u = unit(i);
      // A high surrogate followed by a low one is joined, and both units are consumed: D83D DE00
      // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Since the size is even, i + 2 < size also
      // keeps unit(i + 2) in range.
      if (isHighSurrogate(u) && i + 2 < bytes.size() && isLowSurrogate(unit(i + 2))) {
        u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
        i += 2;
      } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
        *failure = {line, "an unpaired UTF-16 surrogate"};
        return std::nullopt;
      }
      // Lines are counted on the decoded units, so an unpaired surrogate is reported on the line
      // where it sits.
      if (u == '\n') ++line;
      appendUTF8(out, u);
    }
    return out;
  }
  // Without a UTF-16 mark the text must be UTF-8; a UTF-8 mark is dropped, and the line of the
  // first bad byte is counted from after it.
  if (has("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::size_t bad = firstInvalidUTF8(bytes);
  if (bad != std::string_view::npos) {
    *failure = {lineAt(bytes, bad), "not valid UTF-8 (and no UTF-16 byte-order mark)"};
    return std::nullopt;
  }
  return std::string(bytes);
}

// Characters that may make up an unquoted key or value; any other character ends the run.
bool isUnquoted(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Quotes a key for messages and writes each NUL as \U0000, so the key stays printable inside the
// message.
std::string keyText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\0') {
      out += "\\U0000";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The text form: a sequence of `key = value;` entries.
class TextParser {
 public:
  explicit TextParser(std::string_view text) : s_(text) {}

  // Reads the whole text into a table, or sets *failure and returns nullopt. A leading '{' makes
  // the table braced, and then the text must end in '}' with only blanks and comments after it. A
  // key followed directly by ';' takes itself as its value, and insert_or_assign lets a later
  // entry for the same key win.
  std::optional<Dictionary> run(Failure* failure) {
    failure_ = failure;
    Dictionary table;
    if (!skip()) return std::nullopt;
    const bool braced = peek() == '{';
    if (braced) {
      ++i_;
      if (!skip()) return std::nullopt;
    }
    for (;;) {
      if (atEnd()) {
        if (braced) return fail("the table's '{' is never closed by '}'");
        return table;
      }
      if (braced && peek() == '}') {
        ++i_;
        if (!skip()) return std::nullopt;
        if (!atEnd()) return fail("text after the table's closing '}'");
        return table;
      }
      const std::size_t keyLine = line_;
      auto key = string("a key");
      if (!key) return std::nullopt;
      // A NUL can reach a key through an escape such as \0 or \U0000, or as a raw byte inside
      // quotes; such keys are refused on the line where the key began.
      if (key->find('\0') != std::string::npos) {
        return fail("the key " + keyText(*key) + " holds the character U+0000", keyLine);
      }
      if (!skip()) return std::nullopt;
      std::string value;
      if (!atEnd() && peek() == ';') {
        value = *key;
      } else {
        if (atEnd() || peek() != '=')
          return fail("expected '=' or ';' after the key " + keyText(*key));
        ++i_;
        if (!skip()) return std::nullopt;
        // Values that start like a property-list array, dictionary or data are refused here, with
        // a clearer message than the general string error.
        if (!atEnd() && (peek() == '(' || peek() == '{' || peek() == '<')) {
          return fail("the value of " + keyText(*key) +
                      " is an array, a dictionary or data; a strings file holds text only");
        }
        auto v = string("the value of " + keyText(*key));
        if (!v) return std::nullopt;
        value = std::move(*v);
        if (!skip()) return std::nullopt;
        if (atEnd() || peek() != ';') {
          return fail("expected ';' after the value of " + keyText(*key));
        }
      }
      ++i_;
      // Keys and values count as in a property list, where the same limit
      // holds: a 64 MiB file of "a;" entries would otherwise take
      // gigabytes.
      if (++entries_ > kMaxPlistValues / 2) {
        return fail("more than " + std::to_string(kMaxPlistValues) + " keys and values together");
      }
      table.insert_or_assign(std::move(*key), Value(std::move(value)));
      if (!skip()) return std::nullopt;
    }
  }

 private:
  bool atEnd() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  // Records the failure and yields nullopt, which converts to any optional return type; a line of
  // 0 means the current line_.
  std::nullopt_t fail(std::string what, std::size_t line = 0) {
    *failure_ = {line ? line : line_, std::move(what)};
    return std::nullopt;
  }

  // Steps over white space and comments; false (with the failure set) when
  // a block comment is never closed.
  bool skip() {
    while (!atEnd()) {
      const char c = peek();
      if (isSpace(c)) {
        if (c == '\n') ++line_;
        ++i_;
      } else if (s_.compare(i_, 2, "//") == 0) {
        while (!atEnd() && peek() != '\n') ++i_;
      } else if (s_.compare(i_, 2, "/*") == 0) {
        // The message for an unclosed comment points at the line where the comment opened, not at
        // the end of the file.
        const std::size_t begun = line_;
        const std::size_t end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) {
          fail("a comment begun here is never closed with */", begun);
          return false;
        }
        for (; i_ < end + 2; ++i_) {
          if (s_[i_] == '\n') ++line_;
        }
      } else {
        return true;
      }
    }
    return true;
  }

  // Names the character at the cursor for an "expected ..." message. Printable ASCII other than
  // space is shown quoted, so ';' shows as ';', and any other byte is shown in hex, so 0xC3 shows
  // as byte 0xC3.
  std::string describeHere() const {
    if (atEnd()) return "the end of the file";
    const auto c = static_cast<unsigned char>(peek());
    if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
    return buf;
  }

  // Reads one quoted or unquoted string at the cursor. An unquoted run ends at the first character
  // isUnquoted refuses and is taken as it stands, with no escapes. A quoted string runs to the
  // next matching quote, counting newlines on the way, and hands each backslash to escape.
  std::optional<std::string> string(const std::string& what) {
    if (atEnd() || (peek() != '"' && peek() != '\'' && !isUnquoted(peek()))) {
      fail("expected " + what + " (a quoted or unquoted string), found " + describeHere());
      return std::nullopt;
    }
    if (isUnquoted(peek())) {
      const std::size_t from = i_;
      while (!atEnd() && isUnquoted(peek())) ++i_;
      return std::string(s_.substr(from, i_ - from));
    }
    const char quote = s_[i_++];
    const std::size_t begun = line_;
    std::string out;
    for (;;) {
      if (atEnd()) {
        fail("a string begun here is never closed with " + std::string(1, quote), begun);
        return std::nullopt;
      }
      const char c = s_[i_++];
      if (c == quote) return out;
      if (c == '\n') ++line_;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) continue;  // reported as an unclosed string
      if (!escape(out)) return std::nullopt;
    }
  }

  // One escape, the backslash already read.
  bool escape(std::string& out) {
    const char c = s_[i_++];
    switch (c) {
      case 'a':
        out += '\a';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'v':
        out += '\v';
        return true;
      case 'U':
      case 'u': {
        auto unit = hexUnit();
        if (!unit) {
          fail(std::string("\\") + c + " without a hex digit after it");
          return false;
        }
        // A \U escape names one UTF-16 unit, so a high surrogate must be followed at once by a
        // second escape naming a low one, and the two are joined: \UD83D\UDE00 gives U+1F600.
        std::uint32_t cp = *unit;
        if (isHighSurrogate(cp)) {
          std::optional<std::uint32_t> low;
          if (i_ + 1 < s_.size() && s_[i_] == '\\' && (s_[i_ + 1] == 'U' || s_[i_ + 1] == 'u')) {
            const std::size_t save = i_;
            i_ += 2;
            low = hexUnit();
            if (!low || !isLowSurrogate(*low)) {
              // When the second escape is not a low surrogate, the cursor goes back to it and the
              // high surrogate is reported as unpaired.
              i_ = save;
              low.reset();
            }
          }
          if (!low) {
            fail("an unpaired surrogate escape (a \\U escape from D800 to DBFF)");
            return false;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        } else if (isLowSurrogate(cp)) {
          fail("an unpaired surrogate escape (a \\U escape from DC00 to DFFF)");
          return false;
        }
        appendUTF8(out, cp);
        return true;
      }
      default:
        break;
    }
    // Up to three octal digits are taken, so \101 gives 'A' (65). Values above 0177, such as \200
    // or \777, are refused, so every octal escape stays a single ASCII byte.
    if (c >= '0' && c <= '7') {
      unsigned v = static_cast<unsigned>(c - '0');
      for (int n = 1; n < 3 && !atEnd() && peek() >= '0' && peek() <= '7'; ++n) {
        v = v * 8 + static_cast<unsigned>(s_[i_++] - '0');
      }
      if (v > 0177) {
        fail("an octal escape above \\177, which names no ASCII character");
        return false;
      }
      out += static_cast<char>(v);
      return true;
    }
    // Any other escaped character, such as a quote, a backslash or a newline, stands for itself;
    // an escaped newline still counts as a new line.
    if (c == '\n') ++line_;
    out += c;
    return true;
  }

  // One to four hex digits.
  std::optional<std::uint32_t> hexUnit() {
    // Reads at most four hex digits and stops at the first non-digit, so \U00e9 gives 0xE9, and
    // \Ue9z gives 0xE9 with the z left for the string.
    std::uint32_t v = 0;
    int n = 0;
    for (; n < 4 && !atEnd(); ++n) {
      const char h = peek();
      int d = h >= '0' && h <= '9'   ? h - '0'
              : h >= 'a' && h <= 'f' ? h - 'a' + 10
              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                     : -1;
      if (d < 0) break;
      v = v * 16 + static_cast<std::uint32_t>(d);
      ++i_;
    }
    // Finding no digit at all is the only failure; the caller reports it as an escape without a
    // hex digit.
    if (n == 0) return std::nullopt;
    return v;
  }

  // The state of the reader: the text being read, the cursor into it, the current 1-based line,
  // the number of entries read so far, and where failures are written. run sets failure_ before
  // any other member uses it.
  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t entries_ = 0;
  Failure* failure_ = nullptr;
};

// Parses the bytes as a property list and accepts the result only when its root is a dictionary.
// Any error text comes from valueFromPlist, or else names the wrong root.
std::optional<Dictionary> fromPlist(std::string_view bytes, std::string* error) {
  auto v = valueFromPlist(bytes, error);
  if (!v) return std::nullopt;
  if (!v->isDictionary()) {
    if (error) *error = "the root is not a dictionary";
    return std::nullopt;
  }
  return *v->dictionary();
}

}  // namespace

std::optional<Dictionary> stringsFromBytes(std::string_view bytes, std::string* error) {
  // Binary property lists are recognised by their magic and parsed from the raw bytes, before any
  // text decoding.
  if (bytes.substr(0, 6) == "bplist") return fromPlist(bytes, error);
  Failure failure{0, ""};
  auto text = decode(bytes, &failure);
  if (text) {
    const std::size_t first = text->find_first_not_of(" \t\r\n");
    // Text whose first non-blank character is '<' is taken as an XML property list and parsed from
    // the decoded UTF-8, so a UTF-16 XML list is read as well. Empty or all-blank text goes to the
    // parser, which returns an empty table for it.
    if (first != std::string::npos && (*text)[first] == '<') return fromPlist(*text, error);
    auto table = TextParser(*text).run(&failure);
    if (table) return table;
  }
  // Reached after a decode or parse failure; both set failure, so the message always has the form
  // "line N: what".
  if (error) *error = "line " + std::to_string(failure.line) + ": " + failure.what;
  return std::nullopt;
}

std::optional<Dictionary> readStringsFile(const std::filesystem::path& file, std::string* error) {
  // readRegularFile enforces the size limit and sets the error itself when reading fails.
  auto bytes = readRegularFile(file, kMaxPlistBytes, error);
  if (!bytes) return std::nullopt;
  std::string why;
  auto table = stringsFromBytes(*bytes, &why);
  // Only failures get the file name in front; on success, error is left as it was.
  if (!table && error) *error = file.string() + ": " + why;
  return table;
}

}  // namespace ns
