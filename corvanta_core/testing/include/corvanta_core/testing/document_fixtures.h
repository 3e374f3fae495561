#pragma once
// Documents for the document-reading tests, written as text: a PDF of empty
// pages that libvips (through poppler) reads.
//
// Threading: pure.

#include <string>

namespace corvanta::testing {

// A PDF of `pages` empty US-letter pages, with a correct cross-reference table.
std::string pdfText(int pages);

}  // namespace corvanta::testing
