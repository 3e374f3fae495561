#pragma once
// Bytes of unknown encoding to text. Command output and files on a user's
// machine are not always UTF-8 (UTF-16 with a byte-order mark from Windows
// tools, GBK, windows-1252), so these never fail: each walks a fixed ladder
// of encodings and ends on one that maps every byte.
//
// decode_output_bytes serves command output; decode_text_with_bom serves
// files. The ladders differ in their last steps on purpose.
//
// Threading: pure functions, safe from any thread.
#include <string>
#include <string_view>

namespace kavrik {

// Always returns valid UTF-8. Ladder: UTF-8 as is; a byte-order mark picks
// UTF-8/UTF-16LE/UTF-16BE (strict), falling back to lossy UTF-8 of the whole
// input; without a mark GBK, then windows-1252.
std::string decode_output_bytes(std::string_view bytes);

// Always returns valid UTF-8. Ladder: UTF-8 as is; a byte-order mark picks
// UTF-8/UTF-16LE/UTF-16BE; without a mark GBK; anything malformed makes the
// whole input ISO 8859-1.
std::string decode_text_with_bom(std::string_view bytes);

// Reads the descriptor to its end (a read error ends the reading and keeps
// what was read), closes it (takes ownership) and decodes the bytes with
// decode_output_bytes. Blocks; meant for pipe reader threads.
std::string read_output_text(int fd);

}  // namespace kavrik
