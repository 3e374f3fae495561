// Model JSON: any text is a model or a bad_model_json result; a model read
// from text writes back to a text that reads to the same model.

#include <cstdlib>

#include "corvanta_core/model.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::Result<corvanta::AppModel> model =
      corvanta::AppModel::fromJsonText(fuzz::text(data, size));
  if (!model) return 0;
  const std::string written = model->toJsonText();
  const base::Result<corvanta::AppModel> again = corvanta::AppModel::fromJsonText(written);
  if (!again || again->toJsonText() != written) std::abort();
  return 0;
}
