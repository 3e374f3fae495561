#pragma once
// Move-only owners of libcurl handles. A handle exists only once the
// library is loaded (curl_library.h), so the deleters find it loaded.

#include <memory>

#include <curl/curl.h>

#include "kavrik_conversation/http/curl_library.h"

namespace kavrik::detail {

struct CurlEasyFree {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct CurlMultiFree {
  void operator()(CURLM* handle) const { curl().multi_cleanup(handle); }
};
struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct CurlUrlFree {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
struct CurlTextFree {
  void operator()(char* text) const { curl().text_free(text); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;
using CurlText = std::unique_ptr<char, CurlTextFree>;

// Keeps an easy handle in a multi handle; removes it first on destruction,
// as libcurl requires before either is cleaned up.
class CurlMultiAttachment {
 public:
  CurlMultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    attached_ = curl().multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  CurlMultiAttachment(const CurlMultiAttachment&) = delete;
  CurlMultiAttachment& operator=(const CurlMultiAttachment&) = delete;
  ~CurlMultiAttachment() {
    if (attached_) {
      curl().multi_remove_handle(multi_, easy_);
    }
  }
  bool attached() const { return attached_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool attached_ = false;
};

}  // namespace kavrik::detail
