#pragma once
// Filling a record from a document: the request put to a vision model (an
// instruction and the JSON schema of the answer, built from the entity's
// fields and line entities) and the mapping of its answer back to field
// values, line rows and notes on what could not be taken.
//
// Threading: extractionRequest and extractable are pure; readExtraction
// reads records on the GUI thread.

#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_core/errors.h"
#include "corvanta_core/model.h"

namespace corvanta {

class Records;

// What is asked of the model: the instruction and the answer's schema.
struct ExtractRequest {
  std::string prompt;
  base::Json schema = base::Json::object();
};

// The answer mapped onto the entity: field values, rows of line entities
// (line entity name to a list of row objects, as Records::save takes them)
// and notes on answer values that could not be taken, in the order met.
struct Extraction {
  base::Json values = base::Json::object();
  base::Json lines = base::Json::object();
  std::vector<std::string> notes;
};

// A document that could not be read; the message is shown to the person.
class ExtractError : public CorvantaError {
 public:
  using CorvantaError::CorvantaError;
};

// Whether an answer may fill the field: not computed, numbered, a state,
// lines, a file or image, a many-valued link or read-only.
bool extractable(const Field& field);

// The instruction lines and the schema for a record of `entity`.
ExtractRequest extractionRequest(const AppModel& model, const Entity& entity);

// The answer's values read for the entity's extractable fields and its line
// entities' rows: text read as a CSV cell of the field and coerced, links
// found by title ignoring case. Values that cannot be taken are left out and
// noted.
Extraction readExtraction(Records& records, const Entity& entity, const base::Json& answer);

}  // namespace corvanta
