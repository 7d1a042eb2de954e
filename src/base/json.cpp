#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <boost/json/basic_parser_impl.hpp>

#include "base/utf8.h"

namespace json {

// ---- Object ---------------------------------------------------------------

void Object::set(std::string key, Value value) {
  for (Member& m : members_) {
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  }
  members_.push_back(Member{std::move(key), std::move(value)});
}

void Object::add(std::string key, Value value) {
  members_.push_back(Member{std::move(key), std::move(value)});
}

const Value* Object::find(std::string_view key) const {
  for (const Member& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (Member& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

bool Object::erase(std::string_view key) {
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](const Member& m) { return m.key == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

const Value* Value::get(std::string_view key) const {
  return isObject() ? asObject().find(key) : nullptr;
}

std::string_view Value::getString(std::string_view key) const {
  const Value* v = get(key);
  return v && v->isString() ? std::string_view(v->asString()) : std::string_view();
}

bool Value::isTrue(std::string_view key) const {
  const Value* v = get(key);
  return v && v->isBool() && v->asBool();
}

Object makeMap(std::initializer_list<std::pair<std::string, Value>> members) {
  Object o = Object::Map();
  for (const auto& [k, v] : members) o.set(k, v);
  return o;
}

Object makeRecord(std::initializer_list<std::pair<std::string, Value>> members) {
  Object o = Object::Record();
  for (const auto& [k, v] : members) o.add(k, v);
  return o;
}

Array stringArray(const std::vector<std::string>& items) {
  Array a;
  a.reserve(items.size());
  for (const std::string& s : items) a.emplace_back(s);
  return a;
}

Value toMapDeep(Value value) {
  if (value.isArray()) {
    for (Value& v : value.asArray()) v = toMapDeep(std::move(v));
  } else if (value.isObject()) {
    Object& o = value.asObject();
    o.setKind(Object::Kind::kMap);
    for (Member& m : o.members()) m.value = toMapDeep(std::move(m.value));
  }
  return value;
}

// ---- Writer ---------------------------------------------------------------

namespace {

const char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

void appendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    // JSON has no such numbers; marshalNoEscape refuses them before this.
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    // Write "1e-07" as "1e-7".
    std::string s(buf, r.ptr);
    size_t e = s.find('e');
    if (e != std::string::npos && e + 3 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    out += s;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void appendInt(std::string& out, int64_t i) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void writeValue(std::string& out, const Value& v, bool indent, int depth);

void writeMembers(std::string& out, const std::vector<const Member*>& members, bool indent,
                  int depth) {
  if (members.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  for (const Member* m : members) {
    if (!first) out += ',';
    first = false;
    if (indent) newline(out, depth + 1);
    appendQuoted(out, m->key);
    out += indent ? ": " : ":";
    writeValue(out, m->value, indent, depth + 1);
  }
  if (indent) newline(out, depth);
  out += '}';
}

void writeObject(std::string& out, const Object& o, bool indent, int depth) {
  std::vector<const Member*> members;
  members.reserve(o.size());
  for (const Member& m : o.members()) members.push_back(&m);
  if (!o.isRecord()) {
    std::sort(members.begin(), members.end(),
              [](const Member* a, const Member* b) { return a->key < b->key; });
  }
  writeMembers(out, members, indent, depth);
}

void writeValue(std::string& out, const Value& v, bool indent, int depth) {
  switch (v.type()) {
    case Value::Type::kNull: out += "null"; break;
    case Value::Type::kBool: out += v.asBool() ? "true" : "false"; break;
    case Value::Type::kInt: appendInt(out, v.asInt()); break;
    case Value::Type::kDouble: appendDouble(out, v.asDouble()); break;
    case Value::Type::kString: appendQuoted(out, v.asString()); break;
    case Value::Type::kArray: {
      const Array& a = v.asArray();
      if (a.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        if (indent) newline(out, depth + 1);
        writeValue(out, a[i], indent, depth + 1);
      }
      if (indent) newline(out, depth);
      out += ']';
      break;
    }
    case Value::Type::kObject: writeObject(out, v.asObject(), indent, depth); break;
  }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Most text needs no escape: copy each such run at once.
    size_t run = i;
    while (run < s.size()) {
      unsigned char r = static_cast<unsigned char>(s[run]);
      if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) appendEscape(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::decode(s, i);
    if (!d.valid) {
      out += "\\ufffd";
      i += 1;
      continue;
    }
    if (d.code == 0x2028 || d.code == 0x2029) appendEscape(out, d.code);
    else out.append(s.substr(i, d.length));
    i += d.length;
  }
  out += '"';
}

std::string write(const Value& value, bool indent) {
  std::string out;
  writeValue(out, value, indent, 0);
  if (indent) out += '\n';
  return out;
}

namespace {

bool hasOnlyFiniteNumbers(const Value& v) {
  switch (v.type()) {
    case Value::Type::kDouble: return std::isfinite(v.asDouble());
    case Value::Type::kArray:
      for (const Value& item : v.asArray())
        if (!hasOnlyFiniteNumbers(item)) return false;
      return true;
    case Value::Type::kObject:
      for (const Member& m : v.asObject().members())
        if (!hasOnlyFiniteNumbers(m.value)) return false;
      return true;
    default: return true;
  }
}

}  // namespace

std::expected<std::string, std::string> marshalNoEscape(const Value& value, bool indent) {
  if (!hasOnlyFiniteNumbers(value)) return std::unexpected("json: unsupported value: a number JSON cannot represent");
  return write(value, indent);
}

// ---- Reader ---------------------------------------------------------------

namespace {

std::string replaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    utf8::Decoded d = utf8::decode(s, i);
    if (d.valid) out.append(s.substr(i, d.length));
    else out += "\xEF\xBF\xBD";
    i += d.length;
  }
  return out;
}

template <typename It>
bool hasRepeatedKey(It begin, It end) {
  std::vector<std::string_view> sorted(begin, end);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// True when the text of a number out of the range of a double is out of it
// at the small end: a negative exponent (1e-400) or no whole part (0.000...1).
bool isTinyNumber(std::string_view text) {
  size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) return e + 1 < text.size() && text[e + 1] == '-';
  if (text.starts_with('-')) text.remove_prefix(1);
  return text.starts_with('0');
}

// A SAX handler for Boost.JSON's parser that builds our value type directly,
// with every number read as a double (or, on request, every integer that
// fits as a 64-bit integer).
struct Builder {
  explicit Builder(const ParseOptions& options) : exactIntegers(options.exactIntegers) {}

  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::vector<Value> stack;       // open containers and the finished values in them
  std::vector<size_t> starts;     // stack index where each open container's items begin
  std::vector<std::string> keys;  // pending keys of open objects, flattened
  std::string buffer;             // a key or text in parts
  std::string number;             // the text of a number in parts
  bool exactIntegers = false;

  // The finished key or text, with every byte that is not part of valid
  // UTF-8 replaced by U+FFFD (the parser lets such bytes through).
  std::string takeText() {
    std::string out;
    if (utf8::isValid(buffer)) out = std::move(buffer);
    else out = replaceInvalidUtf8(buffer);
    buffer.clear();
    return out;
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) {
    starts.push_back(stack.size());
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    size_t start = starts.back();
    starts.pop_back();
    Array a(std::make_move_iterator(stack.begin() + start), std::make_move_iterator(stack.end()));
    stack.resize(start);
    stack.emplace_back(std::move(a));
    return true;
  }
  bool on_object_begin(boost::system::error_code&) {
    starts.push_back(stack.size());
    return true;
  }
  bool on_object_end(std::size_t n, boost::system::error_code&) {
    size_t start = starts.back();
    starts.pop_back();
    Object o = Object::Map();
    size_t firstKey = keys.size() - n;
    // A repeated key keeps its first place and its last value; objects
    // without repeats (nearly all) are appended without a lookup each.
    bool repeats = hasRepeatedKey(keys.begin() + static_cast<std::ptrdiff_t>(firstKey), keys.end());
    o.members().reserve(n);
    for (size_t i = 0; i < n; ++i) {
      if (repeats) o.set(std::move(keys[firstKey + i]), std::move(stack[start + i]));
      else o.add(std::move(keys[firstKey + i]), std::move(stack[start + i]));
    }
    keys.resize(firstKey);
    stack.resize(start);
    stack.emplace_back(std::move(o));
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    buffer.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    buffer.append(s.data(), s.size());
    stack.emplace_back(takeText());
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    buffer.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    buffer.append(s.data(), s.size());
    keys.push_back(takeText());
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, boost::json::string_view s, boost::system::error_code&) {
    // "-0" is the negative zero the writer writes for -0.0: keep its sign, so
    // that what we write reads back as the same text.
    bool negativeZero = i == 0 && (number.empty() ? s.starts_with('-') : number.front() == '-');
    number.clear();
    if (negativeZero) stack.emplace_back(-0.0);
    else if (exactIntegers) stack.emplace_back(i);
    else stack.emplace_back(static_cast<double>(i));
    return true;
  }
  bool on_uint64(uint64_t, boost::json::string_view s, boost::system::error_code& ec) {
    return on_double(0, s, ec);
  }
  // The parser's own conversion is not correctly rounded (13e66 would read
  // as 1.2999999999999999e+67), so the number's text is converted here.
  bool on_double(double, boost::json::string_view s, boost::system::error_code& ec) {
    number.append(s.data(), s.size());
    double d = 0;
    auto [ptr, err] = std::from_chars(number.data(), number.data() + number.size(), d);
    bool outOfRange = err == std::errc::result_out_of_range;
    bool tooLarge = outOfRange && !isTinyNumber(number);
    bool negative = number.starts_with('-');
    number.clear();
    // A number past the range of a double cannot be kept or written back;
    // the text is refused rather than read as infinity.
    if (tooLarge || (err != std::errc() && !outOfRange) || !std::isfinite(d)) {
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    // One too small to represent reads as zero, keeping its sign.
    if (outOfRange) d = negative ? -0.0 : 0.0;
    stack.emplace_back(d);
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    stack.emplace_back(b);
    return true;
  }
  bool on_null(boost::system::error_code&) {
    stack.emplace_back(nullptr);
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }
};

}  // namespace

std::expected<Value, std::string> parse(std::string_view text, const ParseOptions& options) {
  boost::json::parse_options opt;
  opt.max_depth = 1000;
  // Text from outside (files, the backend, standard input) is taken with
  // stray bytes replaced rather than refused whole.
  opt.allow_invalid_utf8 = true;
  boost::json::basic_parser<Builder> p(opt, options);
  boost::system::error_code ec;
  size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && n < text.size()) ec = boost::json::error::extra_data;
  if (ec) return std::unexpected(ec.message());
  return std::move(p.handler().stack.back());
}

}  // namespace json
