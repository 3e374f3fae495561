#pragma once
// Typed reading of one stored JSON object of the model, with the rules every
// model part follows: required texts are texts, optional texts are texts or
// null, lists given as null or absent are empty, booleans are true only for
// JSON true, formula trees are objects or null. Any other shape throws
// ModelJsonError naming the path of the value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace corvanta::detail {

class JsonReader {
 public:
  // Throws unless `json` is an object.
  JsonReader(const base::Json& json, std::string path);

  std::string text(std::string_view key) const;
  std::optional<std::string> optText(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> optInt(std::string_view key) const;
  bool flag(std::string_view key) const;
  // An object or null (null when absent).
  base::Json ast(std::string_view key) const;
  // A required object.
  const base::Json& object(std::string_view key) const;
  // An object, or nullptr when absent or null.
  const base::Json* optObject(std::string_view key) const;
  // Elements of a list; absent or null gives an empty list.
  std::vector<std::string> texts(std::string_view key) const;
  // A list that must be present (texts) or that keeps absence (optTexts).
  std::vector<std::string> requiredTexts(std::string_view key) const;
  std::optional<std::vector<std::string>> optTexts(std::string_view key) const;
  // Any value, returned as stored (null when absent).
  base::Json any(std::string_view key) const;

  // Reads each element of a list of objects with `read(element, path)`.
  template <typename T, typename Read>
  std::vector<T> objects(std::string_view key, Read read) const {
    std::vector<T> out;
    const base::Json* list = optList(key);
    if (list == nullptr) return out;
    out.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string at = elementPath(key, i);
      const base::Json& element = (*list)[i];
      if (!element.is_object()) fail(at, "expected an object", element);
      out.push_back(read(element, at));
    }
    return out;
  }

  // The list under `key` or nullptr when absent or null.
  const base::Json* optList(std::string_view key) const;
  std::string keyPath(std::string_view key) const;
  std::string elementPath(std::string_view key, std::size_t index) const;

  [[noreturn]] static void fail(const std::string& path, std::string_view what,
                                const base::Json& found);
  [[noreturn]] static void missing(const std::string& path);

 private:
  const base::Json* find(std::string_view key) const;
  std::vector<std::string> textList(std::string_view key, const base::Json& list) const;

  const base::Json& _json;
  std::string _path;
};

}  // namespace corvanta::detail
