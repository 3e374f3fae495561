// Formula text: the syntax reader, and the resolver and SQL compiler against
// the shop model on the customer and invoice entities. Bad text is a
// FormulaError; nothing else may escape.

#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/formula/syntax.h"
#include "fuzz_input.h"
#include "support/shop_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const corvanta::AppModel model = corvanta::testing::shopModel();
  const std::string_view text = fuzz::text(data, size);
  (void)corvanta::formulaSyntaxError(text);
  for (const char* home : {"customer", "invoice"}) {
    try {
      const corvanta::Entity& entity = *model.entity(home);
      const base::Json tree = corvanta::parseFormula(model, entity, text);
      (void)corvanta::compileExpression(model, entity, tree);
    } catch (const corvanta::FormulaError&) {
    }
  }
  return 0;
}
