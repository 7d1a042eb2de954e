// What the search index keeps of a document for a search whose filter reads
// the status alone (search_docs_by_row): the document's first row and row
// count, its lifecycle status, its id and its manifest record, then a hash
// of those bytes. A search that finds every document reads each one in one
// column and checks it with one hash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace doclib::search {

struct OwnerFields {
  int64_t first = 0, count = 0;
  std::string_view status, id, manifest;
};

std::string encodeOwnerRecord(const OwnerFields& fields);

// Reads a record into the strings given, whose memory is reused from one
// record to the next; false when the bytes are not a record or fail their
// hash (the strings may then hold anything).
bool decodeOwnerRecord(std::string_view bytes, int64_t& first, int64_t& count, std::string& status, std::string& id,
                       std::string& manifest);

}  // namespace doclib::search
