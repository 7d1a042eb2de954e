/*
 * Packs a manifest, or any JSON value, into a compact byte form and reads it back. A Writer
 * appends varint lengths, counts and numbers to a growing string, and a Reader takes them off the
 * front of a view in exactly the same order, so the encode and decode functions must list every
 * field in the same sequence. Each encoding starts with the format byte, and decoding rejects a
 * different format byte, a read past the end and any bytes left over. Once a Reader has failed,
 * every later read returns zero, and the final failed() check turns the whole result into nothing.
 */
#include "doclib/store/manifest_codec.h"

#include <cstring>

namespace doclib {

namespace {

// Bumped whenever the layout below changes, so that rows of an older
// layout are read again from their files.
constexpr char kFormat = 1;

// Little-endian varints for lengths and counts, zig-zag for signed numbers.
class Writer {
 public:
  // Seven bits per byte, low bits first, with the high bit set on every byte but the last; 300 is
  // written as 0xAC 0x02, and any value below 0x80 takes one byte.
  void u(uint64_t v) {
    while (v >= 0x80) {
      out_ += static_cast<char>(v | 0x80);
      v >>= 7;
    }
    out_ += static_cast<char>(v);
  }
  // Zig-zag maps small magnitudes of either sign to small varints: 0→0, -1→1, 1→2, -7→13, so
  // negative numbers do not always cost ten bytes.
  void i(int64_t v) { u((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void s(std::string_view v) {
    u(v.size());
    out_.append(v);
  }
  void list(const std::vector<std::string>& v) {
    u(v.size());
    for (const std::string& item : v) s(item);
  }
  void value(const json::Value& v);
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// The type tag comes first, then its payload; an object also writes 1 for a record or 0 for a map
// before its member count, and members keep their order, so a decoded value prints as the original
// did.
void Writer::value(const json::Value& v) {
  using T = json::Value::Type;
  u(static_cast<uint64_t>(v.type()));
  switch (v.type()) {
    case T::kNull: break;
    case T::kBool: u(v.asBool() ? 1 : 0); break;
    case T::kInt: i(v.asInt()); break;
    case T::kDouble: {
      double d = v.asDouble();
      uint64_t bits;
      // The double's raw bits are stored as an integer, so the exact value comes back, with no
      // text rounding.
      std::memcpy(&bits, &d, sizeof bits);
      u(bits);
      break;
    }
    case T::kString: s(v.asString()); break;
    case T::kArray:
      u(v.asArray().size());
      for (const json::Value& item : v.asArray()) value(item);
      break;
    case T::kObject:
      u(v.asObject().isRecord() ? 1 : 0);
      u(v.asObject().size());
      for (const json::Member& m : v.asObject().members()) {
        s(m.key);
        value(m.value);
      }
      break;
  }
}

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool failed() const { return failed_; }
  bool atEnd() const { return in_.empty(); }

  uint64_t u() {
    uint64_t v = 0;
    // At most ten bytes (shifts 0 to 63) are read; a tenth byte that still has its continuation
    // bit set, or an input that ends mid-number, fails.
    for (int shift = 0; shift < 64; shift += 7) {
      if (in_.empty()) return fail();
      auto byte = static_cast<unsigned char>(in_.front());
      in_.remove_prefix(1);
      v |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return v;
    }
    return fail();
  }
  int64_t i() {
    uint64_t v = u();
    // Undoes the zig-zag: ~(v & 1) + 1 is all ones when the low bit is set, so 13 becomes 6 ^ ~0 =
    // -7 and 2 becomes 1.
    return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
  }
  void s(std::string& out) {
    uint64_t n = u();
    // A length longer than the remaining input fails before anything is copied, so a damaged
    // length cannot over-read.
    if (n > in_.size()) {
      fail();
      return;
    }
    out.assign(in_.data(), n);
    in_.remove_prefix(n);
  }
  // A count of items that each take at least one byte, so that a damaged
  // count cannot ask for more memory than the input could describe.
  size_t count() {
    uint64_t n = u();
    if (n > in_.size()) return static_cast<size_t>(fail());
    return static_cast<size_t>(n);
  }
  void list(std::vector<std::string>& out) {
    size_t n = count();
    out.resize(n);
    for (std::string& item : out) s(item);
  }
  json::Value value(int depth);

 private:
  // Emptying the input makes every later read fail at once and return 0, so the rest of a decode
  // runs cheaply over empty strings and zero counts.
  uint64_t fail() {
    failed_ = true;
    in_ = {};
    return 0;
  }
  std::string_view in_;
  bool failed_ = false;
};

json::Value Reader::value(int depth) {
  using T = json::Value::Type;
  // Nesting beyond 64 levels fails, which bounds the recursion on damaged or hostile bytes.
  if (depth > 64) return json::Value(static_cast<int64_t>(fail()));
  switch (static_cast<T>(u())) {
    case T::kNull: return json::Value();
    case T::kBool: return json::Value(u() != 0);
    case T::kInt: return json::Value(i());
    case T::kDouble: {
      uint64_t bits = u();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return json::Value(d);
    }
    case T::kString: {
      std::string text;
      s(text);
      return json::Value(std::move(text));
    }
    case T::kArray: {
      json::Array items(count());
      for (json::Value& item : items) item = value(depth + 1);
      return json::Value(std::move(items));
    }
    case T::kObject: {
      // Only a flag of exactly 1 restores a record; any other value gives a map, matching the 1 or
      // 0 that Writer::value writes.
      json::Object o(u() == 1 ? json::Object::Kind::kRecord : json::Object::Kind::kMap);
      size_t n = count();
      o.members().resize(n);
      for (json::Member& m : o.members()) {
        s(m.key);
        m.value = value(depth + 1);
      }
      return json::Value(std::move(o));
    }
  }
  // A type tag outside the known cases lands here and fails the decode.
  fail();
  return json::Value();
}

// Field order here must match readFiles exactly, since nothing in the bytes names the fields.
void writeFiles(Writer& w, const std::vector<DocFileEntry>& files) {
  w.u(files.size());
  for (const DocFileEntry& f : files) {
    w.s(f.rel_path);
    w.s(f.media_type);
    w.i(f.size);
    w.s(f.digest);
    w.u(f.chunks.size());
    for (const DocBlobChunkRef& c : f.chunks) {
      w.i(c.index);
      w.s(c.digest);
      w.i(c.size);
      w.i(c.offset);
    }
  }
}

void readFiles(Reader& r, std::vector<DocFileEntry>& files) {
  files.resize(r.count());
  for (DocFileEntry& f : files) {
    r.s(f.rel_path);
    r.s(f.media_type);
    f.size = r.i();
    r.s(f.digest);
    f.chunks.resize(r.count());
    for (DocBlobChunkRef& c : f.chunks) {
      c.index = r.i();
      r.s(c.digest);
      c.size = r.i();
      c.offset = r.i();
    }
  }
}

}  // namespace

std::string encodeValueBinary(const json::Value& value) {
  Writer w;
  // The format byte is below 0x80, so it always takes one byte; a decoder with a different kFormat
  // rejects the bytes rather than misreading them.
  w.u(static_cast<unsigned char>(kFormat));
  w.value(value);
  return w.take();
}

std::optional<json::Value> decodeValueBinary(std::string_view bytes) {
  Reader r(bytes);
  if (r.u() != static_cast<unsigned char>(kFormat)) return std::nullopt;
  json::Value v = r.value(0);
  // Leftover bytes count as damage as well, so an encoding followed by anything else is refused.
  if (r.failed() || !r.atEnd()) return std::nullopt;
  return v;
}

std::string encodeManifestBinary(const LocalDocManifest& m) {
  Writer w;
  w.u(static_cast<unsigned char>(kFormat));
  // The order of these writes is the layout; decodeManifestBinary reads the same members in the
  // same order, and any change here calls for a new kFormat.
  for (const std::string* s : {&m.schema_version, &m.id, &m.doc_id, &m.version, &m.kind, &m.title, &m.summary,
                               &m.catalog})
    w.s(*s);
  w.list(m.groups);
  w.list(m.tags);
  w.s(m.visibility);

  const DocAccessPolicy& p = m.access_policy;
  w.s(p.model);
  // A 0 or 1 flag marks whether an optional member follows, which keeps an absent member distinct
  // from an empty or zero one.
  w.u(p.sku_id ? 1 : 0);
  if (p.sku_id) w.value(*p.sku_id);
  w.u(p.price_cents ? 1 : 0);
  if (p.price_cents) w.i(*p.price_cents);
  w.s(p.currency);
  w.s(p.upgrade_policy);

  const DocTargeting& t = m.targeting;
  for (const auto* l : {&t.personas, &t.project_types, &t.boards, &t.soc_families, &t.stacks, &t.modules})
    w.list(*l);
  w.u(t.hardware_signals ? 1 : 0);
  if (t.hardware_signals) {
    w.list(t.hardware_signals->dt_compatible);
    w.list(t.hardware_signals->usb_vid_pid);
  }

  const DocGuideMetadata& g = m.guide;
  w.s(g.when_to_use);
  w.s(g.when_not_to_use);
  w.list(g.prerequisites);
  w.list(g.concepts);
  w.u(g.relations.size());
  for (const DocGuideRelation& r : g.relations) {
    w.s(r.type);
    w.s(r.target_id);
  }

  w.s(m.risk_class);
  w.list(m.requested_certifications);
  w.s(m.lifecycle_status);
  w.list(m.badges);
  w.s(m.install_path);
  w.s(m.source);
  const DocOrigin& o = m.origin;
  for (const std::string* s :
       {&o.repo_source_file, &o.imported_from, &o.imported_at, &o.download_server_url, &o.downloaded_at})
    w.s(*s);
  w.i(m.total_bytes);
  w.i(m.token_estimate);
  w.i(m.section_count);
  writeFiles(w, m.files);
  w.s(m.updated_at);
  w.s(m.manifest_digest);
  w.s(m.etag);
  return w.take();
}

// Reads the members in the order encodeManifestBinary wrote them; after a failure it keeps going
// with empty values, and the check at the end discards the partial manifest.
std::optional<LocalDocManifest> decodeManifestBinary(std::string_view bytes) {
  Reader r(bytes);
  if (r.u() != static_cast<unsigned char>(kFormat)) return std::nullopt;
  LocalDocManifest m;
  for (std::string* s : {&m.schema_version, &m.id, &m.doc_id, &m.version, &m.kind, &m.title, &m.summary, &m.catalog})
    r.s(*s);
  r.list(m.groups);
  r.list(m.tags);
  r.s(m.visibility);

  DocAccessPolicy& p = m.access_policy;
  r.s(p.model);
  if (r.u()) p.sku_id = r.value(0);
  if (r.u()) p.price_cents = r.i();
  r.s(p.currency);
  r.s(p.upgrade_policy);

  DocTargeting& t = m.targeting;
  for (auto* l : {&t.personas, &t.project_types, &t.boards, &t.soc_families, &t.stacks, &t.modules}) r.list(*l);
  if (r.u()) {
    t.hardware_signals.emplace();
    r.list(t.hardware_signals->dt_compatible);
    r.list(t.hardware_signals->usb_vid_pid);
  }

  DocGuideMetadata& g = m.guide;
  r.s(g.when_to_use);
  r.s(g.when_not_to_use);
  r.list(g.prerequisites);
  r.list(g.concepts);
  g.relations.resize(r.count());
  for (DocGuideRelation& rel : g.relations) {
    r.s(rel.type);
    r.s(rel.target_id);
  }

  r.s(m.risk_class);
  r.list(m.requested_certifications);
  r.s(m.lifecycle_status);
  r.list(m.badges);
  r.s(m.install_path);
  r.s(m.source);
  DocOrigin& o = m.origin;
  for (std::string* s : {&o.repo_source_file, &o.imported_from, &o.imported_at, &o.download_server_url, &o.downloaded_at})
    r.s(*s);
  m.total_bytes = r.i();
  m.token_estimate = r.i();
  m.section_count = r.i();
  readFiles(r, m.files);
  r.s(m.updated_at);
  r.s(m.manifest_digest);
  r.s(m.etag);
  if (r.failed() || !r.atEnd()) return std::nullopt;
  return m;
}

}  // namespace doclib
