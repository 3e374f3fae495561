/*
 * Encodes an item tree by having CborWriter append to a new buffer.
 */
#include "chronikel/cbor_item.h"

#include "storage/cbor_writer.h"

namespace chronikel {

Bytes encodeCbor(const CborItem& item) {
  Bytes out;
  out.reserve(128);
  detail::CborWriter(out).item(item);
  return out;
}

}  // namespace chronikel
