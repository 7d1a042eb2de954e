// The one JSON value type of the tool, its reader and its writer.
//
// An object is either a map (written with keys in ascending byte order) or a
// record (members written in the order they were added). Records are built by
// the toJson() functions of the library's structs, which leave out the members
// their record marks as omitted when empty.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Value;
struct Member;
using Array = std::vector<Value>;

class Object {
 public:
  enum class Kind { kMap, kRecord };

  // Special members are defined after Member (below) so that compilers which
  // instantiate std::vector's constexpr members eagerly (clang 14, used for
  // the fuzz build) never see Member incomplete.
  Object();
  explicit Object(Kind kind);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();
  static Object Map() { return Object(Kind::kMap); }
  static Object Record() { return Object(Kind::kRecord); }

  bool isRecord() const { return kind_ == Kind::kRecord; }
  void setKind(Kind kind) { kind_ = kind; }

  // Sets key to value, replacing an earlier member of the same key in place.
  void set(std::string key, Value value);
  // Appends a member without looking for an earlier one (records only).
  void add(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);

  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }
  size_t size() const;
  bool empty() const;

  bool operator==(const Object& other) const;

 private:
  Kind kind_ = Kind::kMap;
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Type { kNull, kBool, kInt, kDouble, kString, kArray, kObject };

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t{i}) {}
  Value(unsigned i) : v_(int64_t{i}) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::kNull; }
  bool isBool() const { return type() == Type::kBool; }
  bool isInt() const { return type() == Type::kInt; }
  bool isDouble() const { return type() == Type::kDouble; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return type() == Type::kString; }
  bool isArray() const { return type() == Type::kArray; }
  bool isObject() const { return type() == Type::kObject; }

  bool asBool() const { return std::get<bool>(v_); }
  int64_t asInt() const { return std::get<int64_t>(v_); }
  double asDouble() const { return std::get<double>(v_); }
  // Either number kind as a double.
  double asNumber() const { return isInt() ? static_cast<double>(asInt()) : asDouble(); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  std::string& asString() { return std::get<std::string>(v_); }
  const Array& asArray() const { return std::get<Array>(v_); }
  Array& asArray() { return std::get<Array>(v_); }
  const Object& asObject() const { return std::get<Object>(v_); }
  Object& asObject() { return std::get<Object>(v_); }

  // Convenience lookups that answer null/empty for a missing key or wrong type.
  const Value* get(std::string_view key) const;
  // The text at key, or "" when missing or not a text.
  std::string_view getString(std::string_view key) const;
  // True when key holds the boolean true.
  bool isTrue(std::string_view key) const;

  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  std::variant<std::nullptr_t, bool, int64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& other) const = default;
};

inline Object::Object() = default;
inline Object::Object(Kind kind) : kind_(kind) {}
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }

inline bool Object::operator==(const Object& other) const {
  return kind_ == other.kind_ && members_ == other.members_;
}

// Writes the value: indented by two spaces per level with a final line feed,
// or compact on one line without one. No HTML escaping; U+2028 and U+2029 are
// escaped; invalid UTF-8 bytes are written as U+FFFD. For values that hold
// only finite numbers (what is printed or measured); a number JSON cannot
// represent comes out as null here, so bytes that are stored or hashed go
// through marshalNoEscape instead.
std::string write(const Value& value, bool indent);
inline std::string writeCompact(const Value& value) { return write(value, false); }
inline std::string writeIndented(const Value& value) { return write(value, true); }

// The same encoding, refused when the value holds a number JSON cannot
// represent (infinity, NaN): then the error and no bytes.
std::expected<std::string, std::string> marshalNoEscape(const Value& value, bool indent);

// Appends the JSON string literal of text (with quotes) to out.
void appendQuoted(std::string& out, std::string_view text);

// Parses one JSON text. Numbers become doubles; objects become maps in the
// order they were read; a repeated key keeps its first place and last value.
// Lenient with bytes: every byte of a key or text that is not part of valid
// UTF-8 becomes U+FFFD. Strict with numbers: one whose magnitude is past the
// range of a double (1e400) makes the whole text invalid; one too small to
// represent reads as zero. Every number is the double nearest to its text.
// The error is the parser's message.
struct ParseOptions {
  // Integers written without fraction or exponent that fit in 64 bits are
  // kept exactly, as integers (for values that are echoed, such as ids).
  bool exactIntegers = false;
};
std::expected<Value, std::string> parse(std::string_view text, const ParseOptions& options = {});

// Turns every record inside value into a map (keys then print sorted).
Value toMapDeep(Value value);

// Builds a map from key/value pairs.
Object makeMap(std::initializer_list<std::pair<std::string, Value>> members);
// Builds a record from key/value pairs, in that order.
Object makeRecord(std::initializer_list<std::pair<std::string, Value>> members);

// An array of texts.
Array stringArray(const std::vector<std::string>& items);

}  // namespace json
