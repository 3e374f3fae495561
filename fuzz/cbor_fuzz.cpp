// CBOR: the journal's decoder reads any bytes to one item or a
// CborDecodeError, and a stored state's bytes to a value or the state
// exception; it never reads past the buffer.

#include "chronikel/cbor_item.h"
#include "chronikel/cbor_serializer.h"
#include "chronikel/exceptions.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)chronikel::decodeCbor(fuzz::bytes(data, size));
  } catch (const chronikel::CborDecodeError&) {
  }
  try {
    (void)chronikel::CborSerializer::deserializeState(fuzz::bytes(data, size), "FuzzState");
  } catch (const chronikel::StateDeserializationException&) {
  }
  return 0;
}
