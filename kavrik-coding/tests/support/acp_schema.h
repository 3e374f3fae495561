#pragma once
// The ACP protocol's own JSON schema (schema/v1/schema.json of the pinned
// SDK in the test peers), and a checker of the records the coding host
// builds against it: types, constants, enumerations, required and known
// members, the alternatives of oneOf/anyOf, and the order of an object's
// members as the schema lists them (a record's own members first, then
// those of the definitions it is built on).
//
// Threading: the loaded schema is immutable; check from any thread.
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

namespace kavrik::coding::testing {

class AcpSchema {
 public:
  // The schema of the test peers, read once.
  static const AcpSchema& pinned();

  explicit AcpSchema(base::Json schema);

  // Empty when `value` is a valid instance of the definition `name` (as
  // under "$defs"); otherwise one text per problem, with its JSON path.
  std::vector<std::string> problems(const base::Json& value, std::string_view name) const;

 private:
  bool check(const base::Json& schema, const base::Json& value, const std::string& path,
             std::vector<std::string>& problems, bool member_entry) const;
  bool check_object(const base::Json& schema, const base::Json& value, const std::string& path,
                    std::vector<std::string>& problems) const;
  bool check_alternatives(const base::Json& schema, const base::Json& value,
                          const std::string& path, std::vector<std::string>& problems) const;
  void member_order(const base::Json& schema, const base::Json& value,
                    std::vector<std::string>& keys) const;
  const base::Json& resolve(const base::Json& schema) const;

  base::Json schema_;
};

// A session update as sent: checked as a SessionUpdate.
std::vector<std::string> session_update_problems(const base::Json& update);

}  // namespace kavrik::coding::testing
