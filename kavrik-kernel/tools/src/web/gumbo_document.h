#pragma once
// A parsed HTML document (gumbo), owned and freed as one value, and the
// walks the web tools make over it.
//
// Threading: a document belongs to one thread; gumbo keeps no global state.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

#include "kavrik_tools/web/search_results.h"
#include "web/gumbo_library.h"

namespace kavrik::detail {

// The parser takes time that grows faster than linearly with the nesting of
// elements; pages nested deeper than this are not parsed.
inline constexpr std::size_t kMaxHtmlNesting = 1500;

// How deeply the page nests its elements, counted cheaply from its tags
// (elements with optional end tags and void elements do not count). Used
// to refuse pages that would stall the parser.
std::size_t html_nesting_depth(std::string_view html);

// The document of `html` parsed by `library`, which must outlive it.
class GumboDocument {
 public:
  GumboDocument(const GumboLibrary& library, std::string_view html)
      : gumbo_(library),
        output_(gumbo_.parse_with_options(gumbo_.default_options, html.data(), html.size())) {}
  GumboDocument(const GumboDocument&) = delete;
  GumboDocument& operator=(const GumboDocument&) = delete;
  ~GumboDocument() {
    if (output_ != nullptr) {
      gumbo_.destroy_output(gumbo_.default_options, output_);
    }
  }
  const GumboNode* root() const { return output_ != nullptr ? output_->root : nullptr; }

 private:
  const GumboLibrary& gumbo_;
  GumboOutput* output_;
};

// scrape_results and html_page_text over a document parsed by `library`.
std::vector<std::string> scrape_page_results(const GumboLibrary& library, std::string_view page,
                                             ResultLayout layout, std::size_t max_results);
std::string page_text(const GumboLibrary& library, std::string_view html);

}  // namespace kavrik::detail
