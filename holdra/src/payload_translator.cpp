/*
 * Turns payload failures into PayloadCodecException, whether storing hits an encoding error or a
 * stored value is not a JSON object; decode returns its argument by reference, uncopied.
 */
#include "holdra/payload_translator.h"

#include "holdra/errors.h"
#include "storage/payload_json.h"

namespace holdra {

void PayloadTranslator::guardWrite(const std::function<void()>& write) const {
  try {
    write();
  } catch (const detail::PayloadEncodingError&) {
    throw PayloadCodecException::encoding(kPayloadType);
  }
}

const base::Json& PayloadTranslator::decode(const base::Json& value) const {
  if (value.is_object()) return value;
  throw PayloadCodecException::mismatch(_queueName, base::jsonTypeName(value), kPayloadType);
}

}  // namespace holdra
