/*
 * Checks that the binary manifest form decodes back to an equal manifest, for both an empty one
 * and one with every optional part filled, and that truncated, extended or byte-damaged input is
 * refused or survived without a crash.
 */
#include "doclib/store/manifest_codec.h"

#include <gtest/gtest.h>

namespace doclib {
namespace {

// A manifest with every optional part present, unusual numbers and texts.
LocalDocManifest fullManifest() {
  LocalDocManifest m;
  m.schema_version = "kelp.doc.v1";
  m.doc_id = m.id = "a.b-c";
  m.version = "1.2.3";
  m.title = std::string("nul\0inside", 10) + " \xE2\x82\xAC";
  m.groups = {"g1", ""};
  m.tags = {std::string(300, 't')};
  m.access_policy.model = "paid";
  json::Object sku = json::Object::Record();
  sku.add("z", json::Value(json::Array{json::Value(1.5), json::Value(nullptr), json::Value(true)}));
  sku.add("a", json::Value(int64_t{-7}));
  m.access_policy.sku_id = json::Value(std::move(sku));
  m.access_policy.price_cents = -9223372036854775807 - 1;
  m.targeting.personas = {"kelp-arm"};
  m.targeting.hardware_signals = DocHardwareSignals{{"ti,am64"}, {}};
  m.guide.relations = {{"see_also", "x"}, {"requires", "y"}};
  m.origin.imported_from = "/tmp/x.md";
  m.total_bytes = 1LL << 40;
  m.token_estimate = -1;
  m.files = {DocFileEntry{"x.md", "text/markdown", 10, "sha256:ab", {{0, "sha256:cd", 5, 0}, {1, "sha256:ef", 5, 5}}},
             DocFileEntry{"y.txt", "text/plain", 0, "sha256:00", {}}};
  m.manifest_digest = "sha256:ff";
  return m;
}

TEST(ManifestCodec, DecodesWhatItEncoded) {
  // The empty manifest covers absent optionals and zero counts; the full one covers int64 minimum,
  // a negative estimate, an embedded NUL and a 300-byte tag whose length needs two varint bytes.
  for (const LocalDocManifest& m : {LocalDocManifest{}, fullManifest()}) {
    std::optional<LocalDocManifest> back = decodeManifestBinary(encodeManifestBinary(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    // Comparing the JSON text as well catches any change in member order or record kind that
    // operator== might not see.
    EXPECT_EQ(json::writeCompact(back->toValue()), json::writeCompact(m.toValue()));
  }
}

TEST(ManifestCodec, RefusesDamagedBytes) {
  std::string bytes = encodeManifestBinary(fullManifest());
  EXPECT_FALSE(decodeManifestBinary(""));
  EXPECT_FALSE(decodeManifestBinary(bytes + "x"));
  // Every prefix is incomplete, and no damage may crash or allocate wildly.
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(decodeManifestBinary(bytes.substr(0, n))) << n;
  // Each single byte set to 0xff either breaks a varint or turns into an oversized count; the only
  // requirement is that decoding returns without crashing.
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string damaged = bytes;
    damaged[i] = static_cast<char>(0xff);
    (void)decodeManifestBinary(damaged);
  }
}

}  // namespace
}  // namespace doclib
