#include "kavrik_tools/safety/prepared_call.h"

namespace kavrik {

std::string_view prepared_tool_name(const PreparedCall& call) {
  return tool_name_word(prepared_tool(call));
}

}  // namespace kavrik
