// WAV: the voice decoder reads any bytes to samples or a reason text, never
// reads past the buffer, and never holds more than four floats per input
// byte; whatever it decodes also resamples and re-encodes.

#include <cstdlib>

#include "fuzz_input.h"
#include "kavrik_voice/wav/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = kavrik::voice::decode_wav(fuzz::bytes(data, size));
  if (!decoded) {
    return 0;
  }
  if (decoded->samples.size() > size) {
    std::abort();  // at most one sample per input byte (8-bit mono)
  }
  (void)kavrik::voice::is_silent(decoded->samples);
  const auto resampled = kavrik::voice::resample_to_16k(decoded->samples, decoded->sample_rate);
  // 1,000 Hz is the lowest rate taken: 16 output samples per input sample.
  if (resampled.size() > 16 * decoded->samples.size()) {
    std::abort();
  }
  const auto file = kavrik::voice::encode_wav16_mono(resampled);
  if (!kavrik::voice::decode_wav(file)) {
    std::abort();
  }
  return 0;
}
