/*
 * Treats all metadata as persistable and returns it by reference, uncopied.
 */
#include "chronikel/metadata.h"

namespace chronikel {

bool isTransientMetadataValue(const Value&) { return false; }

const Metadata& persistableMetadataOf(const Metadata& metadata) { return metadata; }

}  // namespace chronikel
