#pragma once
// Where kavrik looks for the Ollama server.
//
// Threading: reads the given environment lookup only.

#include <string>
#include <string_view>

#include "kavrik_conversation/config/env_value.h"

namespace kavrik {

// OLLAMA_HOST when it is set, valid UTF-8 and not blank; else the configured
// host (config key ollama_host) when not blank; else
// "http://127.0.0.1:11434". OLLAMA_HOST is commonly written as host and port
// alone ("127.0.0.1:11434"): such a value, holding no "://", is trimmed and
// gets "http://" in front; a value with a scheme is used unchanged.
std::string ollama_base_url(const EnvLookup& env, std::string_view configured_host);

}  // namespace kavrik
