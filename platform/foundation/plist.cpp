#include "platform/foundation/plist.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/foundation/file.h"

namespace ns {

namespace {

// The conversions below recurse; the scans before parsing keep every list
// they see within this depth.
constexpr int kMaxDepth = kMaxPlistDepth;
// Seconds from 1970-01-01 to 2001-01-01, the epoch of property-list dates.
constexpr double kPlistEpochOffset = 978307200.0;

struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct CFree {
  void operator()(void* p) const { std::free(p); }
};

bool refuse(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

std::string tooDeep() {
  return "arrays and dictionaries nested more than " + std::to_string(kMaxPlistDepth) +
         " levels deep";
}

std::string tooMany() {
  return "more than " + std::to_string(kMaxPlistValues) + " values";
}

// The XML parser of the library (2.2) is iterative, but the tree it builds is
// freed and copied recursively, so its depth must be known before it is
// built. This walks the text with the parser's own tokenising rules (where a
// comment, a processing instruction, a document type or a text element ends)
// so that the depth counted here is the depth it would build. Anything it
// would refuse is refused here too, before it runs.
//
// The library files every dictionary member in a hash table of a fixed 4096
// buckets, so a dictionary of n keys takes time in n squared (490,000 keys:
// seconds). Its arrays take linear time. The scan therefore also checks
// that every dictionary alternates keys and values, and notes where each
// dict and key tag's name stands: the library is then handed the text with
// dict renamed array and key renamed string, and the conversion turns each
// array that was a dictionary (in document order, which is the order it
// meets them) back into one. Text is decoded by the library either way.
// tests/plist_library_test.cpp feeds the library the inputs these rules (and
// the binary scan's below) rest on, so that a libplist that reads them
// otherwise fails a test.
class XmlScan {
 public:
  explicit XmlScan(std::string_view s) : s_(s), end_(static_cast<std::ptrdiff_t>(s.size())) {}

  // Whether each container, in document order, is a dictionary.
  const std::vector<bool>& containers() const { return containers_; }

  // The text with every dict and key tag renamed (see above).
  std::string renamed() const {
    std::string out;
    out.reserve(s_.size() + renames_.size() * 3);
    std::size_t from = 0;
    for (auto [at, dict] : renames_) {
      out.append(s_.substr(from, at - from));
      out.append(dict ? "array" : "string");
      from = at + (dict ? 4 : 3);
    }
    out.append(s_.substr(from));
    return out;
  }

  bool run(std::string* error) {
    if (s_.find('\0') != std::string_view::npos) {
      return refuse(error, "holds a NUL byte, which XML does not allow");
    }
    // The parser's state: the depth of the container that takes the next
    // value (0 before the root), and the containers whose closing tag is
    // awaited. A root container takes the values that follow it even when
    // its own tag was empty (<array/>), so the list only ends when a
    // container whose tag was open closes back to no container at all.
    int parentDepth = 0;
    std::vector<bool> open;  // true: dict
    // The containers that take values, innermost last, and whether a
    // dictionary among them awaits a key next.
    struct Taker {
      bool dict;
      bool wantKey = true;
    };
    std::vector<Taker> takers;
    // A value (or key) `tag` for the innermost container.
    auto place = [&](std::string_view tag) -> bool {
      const bool key = tag == "key";
      if (takers.empty()) return true;  // the root (a root key is read as text)
      Taker& t = takers.back();
      if (!t.dict) return !key || structure(error, "a key in an array");
      if (t.wantKey != key) {
        return structure(error, key ? "a dictionary key with no value"
                                    : "a dictionary value with no key before it");
      }
      t.wantKey = !t.wantKey;
      return true;
    };
    std::size_t values = 0;
    while (pos_ < end_) {
      skipSpace();
      if (pos_ >= end_) break;
      if (at(pos_) != '<' || ++pos_ >= end_) return malformed(error);
      if (at(pos_) == '?') {
        findStr("?>", true);
        if (pos_ > end_ - 2 || !matches("?>")) return malformed(error);
        pos_ += 2;
        continue;
      }
      if (at(pos_) == '!') {
        if (end_ - pos_ > 3 && matches("!--")) {
          pos_ += 3;
          findStr("-->", false);
          if (pos_ > end_ - 3 || !matches("-->")) return malformed(error);
          pos_ += 3;
        } else if (end_ - pos_ > 8 && matches("!DOCTYPE")) {
          pos_ += 8;
          bool internalSubset = false;
          while (pos_ < end_) {
            if (!findNext(" \t\r\n[>", true) || pos_ >= end_) return malformed(error);
            if (at(pos_) == '[') {
              internalSubset = true;
              break;
            }
            if (at(pos_) == '>') {
              ++pos_;
              break;
            }
            skipSpace();
          }
          if (internalSubset) {
            findStr("]>", true);
            if (pos_ > end_ - 2 || !matches("]>")) return malformed(error);
            pos_ += 2;
          }
        } else {
          return malformed(error);
        }
        continue;
      }
      const std::ptrdiff_t nameAt = pos_;
      findNext(" \r\n\t<>", false);
      if (pos_ >= end_) return malformed(error);
      std::string_view tag = s_.substr(nameAt, pos_ - nameAt);
      if (at(pos_) != '>' && !findNext("<>", true)) return malformed(error);
      if (pos_ >= end_ || at(pos_) != '>') return malformed(error);
      const bool empty = at(pos_ - 1) == '/';
      if (empty && pos_ - nameAt - 1 < static_cast<std::ptrdiff_t>(tag.size())) {
        tag = tag.substr(0, pos_ - nameAt - 1);
      }
      ++pos_;
      if (tag == "plist" || tag == "/plist") continue;
      if (tag == "dict" || tag == "array") {
        const bool dict = tag == "dict";
        if (++values > kMaxPlistValues) return refuse(error, tooMany());
        if (parentDepth + 1 > kMaxPlistDepth) return refuse(error, tooDeep());
        if (!place(tag)) return false;
        if (dict) renames_.push_back({static_cast<std::size_t>(nameAt), true});
        containers_.push_back(dict);
        if (parentDepth == 0 || !empty) {
          ++parentDepth;
          takers.push_back({dict});
        }
        if (!empty) open.push_back(dict);
        continue;
      }
      if (tag == "/dict" || tag == "/array") {
        if (open.empty() || open.back() != (tag == "/dict")) return malformed(error);
        open.pop_back();
        if (!takers.back().wantKey) return structure(error, "a dictionary key with no value");
        takers.pop_back();
        if (tag == "/dict") renames_.push_back({static_cast<std::size_t>(nameAt) + 1, true});
        // The parser stops once the root container is closed.
        if (--parentDepth == 0) return true;
        continue;
      }
      static constexpr std::string_view kLeaves[] = {"integer", "real", "true", "false",
                                                     "string",  "key",  "data", "date"};
      if (std::find(std::begin(kLeaves), std::end(kLeaves), tag) == std::end(kLeaves)) {
        return malformed(error);
      }
      if (++values > kMaxPlistValues) return refuse(error, tooMany());
      if (!place(tag)) return false;
      if (tag == "key") renames_.push_back({static_cast<std::size_t>(nameAt), false});
      if (!empty && !skipText(tag)) return malformed(error);
      // A root that is no container is the whole list.
      if (parentDepth == 0) return true;
    }
    // A root container whose own tag was empty takes values to the end.
    if (open.empty() && !takers.empty() && !takers.back().wantKey) {
      return structure(error, "a dictionary key with no value");
    }
    return true;
  }

 private:
  char at(std::ptrdiff_t i) const { return s_[static_cast<std::size_t>(i)]; }
  bool matches(std::string_view what) const {
    return end_ - pos_ >= static_cast<std::ptrdiff_t>(what.size()) &&
           s_.compare(static_cast<std::size_t>(pos_), what.size(), what) == 0;
  }
  void skipSpace() {
    while (pos_ < end_ &&
           (at(pos_) == ' ' || at(pos_) == '\t' || at(pos_) == '\r' || at(pos_) == '\n')) {
      ++pos_;
    }
  }
  void findChar(char c) {
    while (pos_ < end_ && at(pos_) != c) ++pos_;
  }
  // Stops on the first occurrence of `what`, or where no whole one fits; a
  // quoted run is stepped over when asked.
  void findStr(std::string_view what, bool skipQuotes) {
    const auto len = static_cast<std::ptrdiff_t>(what.size());
    while (pos_ < end_ - len) {
      if (matches(what)) break;
      if (skipQuotes && at(pos_) == '"') {
        ++pos_;
        findChar('"');
        if (pos_ >= end_) return;
      }
      ++pos_;
    }
  }
  // Stops on one of `chars`; false when a quoted run has no end.
  bool findNext(std::string_view chars, bool skipQuotes) {
    while (pos_ < end_) {
      if (skipQuotes && at(pos_) == '"') {
        ++pos_;
        findChar('"');
        if (pos_ >= end_) return false;
      }
      if (chars.find(at(pos_)) != std::string_view::npos) return true;
      ++pos_;
    }
    return true;
  }
  // The text of a leaf element up to and past its closing tag, with the
  // comments and character-data sections it may hold.
  bool skipText(std::string_view tag) {
    const auto len = static_cast<std::ptrdiff_t>(tag.size());
    for (;;) {
      findChar('<');
      if (pos_ >= end_ || ++pos_ >= end_) return false;
      if (at(pos_) == '/') break;
      if (at(pos_) != '!' || ++pos_ >= end_ - 1) return false;
      if (at(pos_) == '-' && at(pos_ + 1) == '-') {
        pos_ += 2;
        findStr("-->", false);
        if (pos_ > end_ - 3 || !matches("-->")) return false;
        pos_ += 3;
      } else if (at(pos_) == '[') {
        if (++pos_ >= end_ - 8 || !matches("CDATA[")) return false;
        pos_ += 6;
        findStr("]]>", false);
        if (pos_ > end_ - 3 || !matches("]]>")) return false;
        pos_ += 3;
      } else {
        return false;
      }
    }
    ++pos_;
    if (pos_ >= end_ - len || !matches(tag)) return false;
    if (tag == "key") renames_.push_back({static_cast<std::size_t>(pos_), false});
    pos_ += len;
    skipSpace();
    if (pos_ >= end_ || at(pos_) != '>') return false;
    ++pos_;
    return true;
  }
  static bool malformed(std::string* error) {
    return refuse(error, "not a property list (malformed XML)");
  }
  static bool structure(std::string* error, const char* what) {
    return refuse(error, std::string("not a property list (malformed XML: ") + what + ")");
  }

  std::string_view s_;
  std::ptrdiff_t end_;
  std::ptrdiff_t pos_ = 0;
  std::vector<bool> containers_;
  // Where a tag name to rename starts; true: dict, false: key.
  std::vector<std::pair<std::size_t, bool>> renames_;
};

// The binary parser of the library recurses once per level (and compares
// each level with all those above it), and reads keys with an accessor that
// asserts when a key holds U+0000. This walks the object table first, with
// an explicit stack, and checks every place the parser would reach: depth,
// total values (shared objects are expanded at each use, so a small file
// could otherwise stand for billions of values), and keys. Only sizes the
// library reads (1 to 8 bytes; its own writer uses 3 once the object table
// passes 64 KiB) are accepted.
class BinaryScan {
 public:
  explicit BinaryScan(std::string_view b)
      : u_(reinterpret_cast<const unsigned char*>(b.data())), size_(b.size()) {}

  bool run(std::string* error) {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (size_ < kHeader + kTrailer) return bad(error, "too short for a binary property list");
    const unsigned char* t = u_ + size_ - kTrailer;
    offsetSize_ = t[6];
    refSize_ = t[7];
    const std::uint64_t objects = readBE(t + 8, 8);
    const std::uint64_t root = readBE(t + 16, 8);
    table_ = readBE(t + 24, 8);
    const std::uint64_t end = size_ - kTrailer;
    if (!validSize(offsetSize_) || !validSize(refSize_)) {
      return bad(error, "unsupported offset or reference size");
    }
    if (objects == 0 || root >= objects || table_ < kHeader || table_ >= end ||
        objects > (end - table_) / offsetSize_) {
      return bad(error, "its trailer describes no valid object table");
    }
    objects_ = objects;

    struct Frame {
      std::uint64_t refs;   // first reference
      std::uint64_t keys;   // references that are keys (dictionaries)
      std::uint64_t total;  // references in all
      std::uint64_t next;
    };
    std::vector<Frame> stack;
    std::size_t values = 1;
    auto enter = [&](std::uint64_t index) -> bool {
      std::uint64_t at = 0;
      if (!objectAt(index, &at)) return bad(error, objectText(index) + " lies outside the file");
      const unsigned kind = u_[at] >> 4;
      if (kind != 0xA && kind != 0xC && kind != 0xD) return true;
      if (stack.size() + 1 > static_cast<std::size_t>(kMaxPlistDepth)) {
        return refuse(error, tooDeep());
      }
      std::uint64_t count = 0, body = 0;
      const std::uint64_t perEntry = kind == 0xD ? 2 : 1;
      if (!lengthOf(at, &count, &body) || count > (table_ - body) / refSize_ / perEntry) {
        return bad(error, objectText(index) + " runs past the object area");
      }
      if (count * perEntry > kMaxPlistValues - values) return refuse(error, tooMany());
      values += count * perEntry;
      stack.push_back({body, kind == 0xD ? count : 0, count * perEntry, 0});
      return true;
    };
    if (!enter(root)) return false;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.total) {
        stack.pop_back();
        continue;
      }
      const std::uint64_t i = f.next++;
      const std::uint64_t ref = readBE(u_ + f.refs + i * refSize_, refSize_);
      if (ref >= objects_) return bad(error, "a reference to an object that does not exist");
      if (i < f.keys) {
        if (!checkKey(ref, error)) return false;
        continue;
      }
      if (!enter(ref)) return false;
    }
    return true;
  }

 private:
  static bool validSize(unsigned n) { return n >= 1 && n <= 8; }
  static std::uint64_t readBE(const unsigned char* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  }
  static std::string objectText(std::uint64_t index) { return "object " + std::to_string(index); }
  static bool bad(std::string* error, const std::string& why) {
    return refuse(error, "not a property list (binary: " + why + ")");
  }
  bool objectAt(std::uint64_t index, std::uint64_t* at) const {
    *at = readBE(u_ + table_ + index * offsetSize_, offsetSize_);
    return *at < table_;
  }
  // The element count of a string, data or container object and where its
  // contents start; counts of 15 and more follow the marker as an integer.
  bool lengthOf(std::uint64_t at, std::uint64_t* count, std::uint64_t* body) const {
    *body = at + 1;
    *count = u_[at] & 0x0F;
    if (*count != 0x0F) return *body <= table_;
    if (*body >= table_) return false;
    const unsigned char marker = u_[*body];
    if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) return false;
    const unsigned n = 1u << (marker & 0x0F);
    if (*body + 1 + n > table_) return false;
    *count = readBE(u_ + *body + 1, n);
    *body += 1 + n;
    return true;
  }
  bool checkKey(std::uint64_t index, std::string* error) const {
    std::uint64_t at = 0;
    if (!objectAt(index, &at)) return bad(error, objectText(index) + " lies outside the file");
    const unsigned kind = u_[at] >> 4;
    if (kind != 0x5 && kind != 0x6) return bad(error, "a dictionary key is not text");
    const unsigned unit = kind == 0x6 ? 2 : 1;
    std::uint64_t count = 0, body = 0;
    if (!lengthOf(at, &count, &body) || count > (table_ - body) / unit) {
      return bad(error, objectText(index) + " runs past the object area");
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const unsigned char* c = u_ + body + i * unit;
      if (c[0] == 0 && (unit == 1 || c[1] == 0)) {
        return refuse(error,
                      "a dictionary key holds the character U+0000 (" + objectText(index) + ")");
      }
    }
    return true;
  }

  const unsigned char* u_;
  std::size_t size_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  std::uint64_t table_ = 0, objects_ = 0;
};

// The two version characters of a binary list's header, as a message shows
// them: quoted when printable, else in hex.
std::string versionText(std::string_view v) {
  bool printable = std::all_of(v.begin(), v.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  if (printable) return "\"" + std::string(v) + "\"";
  static const char* hex = "0123456789abcdef";
  std::string out = "0x";
  for (unsigned char c : v) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Integers are kept as 64 bits; whether the bits are signed is known only to
// the library's writer. Values above INT64_MAX are therefore told apart by
// writing the node back out and looking for a minus sign. This is rare: only
// negative numbers and unsigned numbers above INT64_MAX get here.
Value integerValue(plist_t node) {
  std::uint64_t u = 0;
  plist_get_uint_val(node, &u);
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Value::integer(static_cast<std::int64_t>(u));
  }
  PlistPtr copy(plist_copy(node));
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(copy.get()), &xml, &length);
  std::unique_ptr<char, CFree> owned(xml);
  bool negative = xml && std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
  if (negative) return Value::integer(static_cast<std::int64_t>(u));
  return Value(Number::unsignedInteger(u));
}

// Which of the arrays the library built from renamed XML were dictionaries,
// in the order convert() meets them (see XmlScan); none for a binary list.
struct Shapes {
  const std::vector<bool>* dicts = nullptr;
  std::size_t next = 0;

  bool nextIsDictionary() { return dicts && next < dicts->size() && (*dicts)[next++]; }
};

std::optional<Value> convert(plist_t node, int depth, Shapes& shapes, std::string* error);

// The children of an array, in order. plist_array_get_item(node, i) walks
// the children from the first for the arrays the binary reader builds; the
// iterator steps from one to the next.
template <class Visit>
bool eachItem(plist_t node, Visit visit) {
  plist_array_iter it = nullptr;
  plist_array_new_iter(node, &it);
  std::unique_ptr<void, CFree> ownedIter(it);
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(node, it, &item);
    if (!item) return true;
    if (!visit(item)) return false;
  }
}

// An array the library built from a renamed XML dictionary: keys (as text)
// and values in turn, as the scan made sure.
std::optional<Value> renamedDictionary(plist_t node, int depth, Shapes& shapes,
                                       std::string* error) {
  Dictionary d;
  std::optional<std::string> key;
  const bool ok = eachItem(node, [&](plist_t item) {
    if (!key) {
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(item, &length);
      key.emplace(s ? s : "", s ? length : 0);
      return true;
    }
    auto v = convert(item, depth + 1, shapes, error);
    if (!v) return false;
    d.insert_or_assign(std::move(*key), std::move(*v));
    key.reset();
    return true;
  });
  if (!ok) return std::nullopt;
  return Value(std::move(d));
}

std::optional<Value> convert(plist_t node, int depth, Shapes& shapes, std::string* error) {
  if (depth > kMaxDepth) {
    if (error) *error = "nested too deeply";
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value::boolean(b != 0);
    }
    case PLIST_UINT:
      return integerValue(node);
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value::real(d);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return Value(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
      return Value(p ? Data(bytes, bytes + length) : Data{});
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return Value::real(kPlistEpochOffset + sec + usec / 1e6);
    }
    case PLIST_UID: {
      std::uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return Value(Number::unsignedInteger(u));
    }
    case PLIST_ARRAY: {
      if (depth >= kMaxDepth) {
        if (error) *error = tooDeep();
        return std::nullopt;
      }
      if (shapes.nextIsDictionary()) return renamedDictionary(node, depth, shapes, error);
      Array a;
      a.reserve(plist_array_get_size(node));
      const bool ok = eachItem(node, [&](plist_t item) {
        auto v = convert(item, depth + 1, shapes, error);
        if (v) a.push_back(std::move(*v));
        return v.has_value();
      });
      if (!ok) return std::nullopt;
      return Value(std::move(a));
    }
    case PLIST_DICT: {
      // Only binary lists get here (XML dictionaries arrive as arrays,
      // above). The key accessor asserts on a key holding U+0000; the scan
      // before parsing refused every list that has one.
      if (depth >= kMaxDepth) {
        if (error) *error = tooDeep();
        return std::nullopt;
      }
      Dictionary d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      std::unique_ptr<void, CFree> ownedIter(it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        std::unique_ptr<char, CFree> ownedKey(key);
        if (!item) break;
        auto v = convert(item, depth + 1, shapes, error);
        if (!v) return std::nullopt;
        d.insert_or_assign(std::string(key ? key : ""), std::move(*v));
      }
      return Value(std::move(d));
    }
    case PLIST_KEY:
    case PLIST_NONE:
      break;
  }
  if (error) *error = "unsupported value type";
  return std::nullopt;
}

}  // namespace

std::optional<Value> valueFromPlist(std::string_view bytes, std::string* error) {
  if (bytes.size() > kMaxPlistBytes) {
    if (error) *error = "larger than " + std::to_string(kMaxPlistBytes) + " bytes";
    return std::nullopt;
  }
  const auto size = static_cast<std::uint32_t>(bytes.size());
  if (bytes.size() < 8) {
    if (error) *error = "not a property list (XML or binary)";
    return std::nullopt;
  }
  // The same test the library uses to pick its parser.
  const bool binary = plist_is_binary(bytes.data(), size) != 0;
  plist_t root = nullptr;
  Shapes shapes;
  std::optional<XmlScan> xml;
  if (binary) {
    if (!BinaryScan(bytes).run(error)) return std::nullopt;
    plist_from_memory(bytes.data(), size, &root);
  } else {
    if (bytes.substr(0, 6) == "bplist") {
      if (error) {
        *error = "not a property list (binary, of version " + versionText(bytes.substr(6, 2)) +
                 "; only version 00 is read)";
      }
      return std::nullopt;
    }
    xml.emplace(bytes);
    if (!xml->run(error)) return std::nullopt;
    const std::string renamed = xml->renamed();
    plist_from_memory(renamed.data(), static_cast<std::uint32_t>(renamed.size()), &root);
    shapes.dicts = &xml->containers();
  }
  PlistPtr owned(root);
  if (!root) {
    if (error) *error = "not a property list (XML or binary)";
    return std::nullopt;
  }
  return convert(root, 0, shapes, error);
}

std::optional<Value> readPlistFile(const std::filesystem::path& file, std::string* error) {
  auto bytes = readRegularFile(file, kMaxPlistBytes, error);
  if (!bytes) return std::nullopt;
  std::string why;
  auto v = valueFromPlist(*bytes, &why);
  if (!v && error) *error = file.string() + ": " + why;
  return v;
}

}  // namespace ns
