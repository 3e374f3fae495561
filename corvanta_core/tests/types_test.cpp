#include "corvanta_core/types.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace corvanta {
namespace {

TEST(TypesTest, StorageAndTextLike) {
  for (std::string_view type : {"integer", "money", "boolean", "auto_number"}) {
    EXPECT_EQ(sqlType(type), "INTEGER") << type;
    EXPECT_FALSE(isTextLike(type)) << type;
  }
  for (std::string_view type : {"decimal", "percent"}) {
    EXPECT_EQ(sqlType(type), "REAL") << type;
    EXPECT_FALSE(isTextLike(type)) << type;
  }
  for (std::string_view type : {"text", "date", "choice", "ref", "lines", "status", "formula",
                                "no_such_type"}) {
    EXPECT_EQ(sqlType(type), "TEXT") << type;
    EXPECT_TRUE(isTextLike(type)) << type;
  }
}

TEST(TypesTest, KnownTypes) {
  EXPECT_TRUE(isPlainType("image"));
  EXPECT_FALSE(isPlainType("ref"));
  EXPECT_TRUE(isFieldType("formula"));
  EXPECT_FALSE(isFieldType("auto"));
  EXPECT_FALSE(isFieldType("string"));
}

TEST(TypesTest, TypeWordsAndHelp) {
  EXPECT_EQ(typeFromWord("string"), "text");
  EXPECT_EQ(typeFromWord("memo"), "long_text");
  EXPECT_EQ(typeFromWord("count"), "integer");
  EXPECT_EQ(typeFromWord("real"), "decimal");
  EXPECT_EQ(typeFromWord("price"), "money");
  EXPECT_EQ(typeFromWord("yes_no"), "boolean");
  EXPECT_EQ(typeFromWord("date_time"), "datetime");
  EXPECT_EQ(typeFromWord("mobile"), "phone");
  EXPECT_EQ(typeFromWord("website"), "url");
  EXPECT_EQ(typeFromWord("options"), "choice");
  EXPECT_EQ(typeFromWord("attachment"), "file");
  EXPECT_EQ(typeFromWord("picture"), "image");
  EXPECT_EQ(typeFromWord("widget"), "widget");
  EXPECT_EQ(typeHelp("money"), "an amount");
  EXPECT_EQ(typeHelp("long_text"), "text over several lines");
  EXPECT_EQ(typeHelp("auto_number"), "numbered for you");
  EXPECT_EQ(typeHelp("choice"), std::nullopt);
  EXPECT_EQ(typeHelp("ref"), std::nullopt);
}

TEST(TypesTest, RefineType) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"unit_price", "decimal", "money"},
      {"discount_percent", "decimal", "percent"},
      {"rate", "decimal", "decimal"},
      {"email", "text", "email"},
      {"work_email_address", "text", "email"},
      {"due_date", "text", "date"},
      {"created_at", "text", "datetime"},
      {"order_value", "text", "money"},
      {"value", "text", "text"},
      {"is_active", "text", "boolean"},
      {"price", "integer", "integer"},
      {"fax", "text", "phone"},
      {"homepage", "text", "url"},
      {"billing_address", "text", "long_text"},
      {"logo", "text", "image"},
      {"scan", "text", "file"},
      {"birthday", "text", "date"},
      {"deadline", "text", "date"},
      {"total", "text", "money"},
      {"qty", "text", "integer"},
      {"has_stock", "text", "boolean"},
      {"priceless", "text", "text"},
      {"date", "text", "date"},
  };
  for (const auto& [name, guessed, out] : cases) {
    EXPECT_EQ(refineType(name, guessed), out) << name << " " << guessed;
  }
}

TEST(TypesTest, IsLossy) {
  EXPECT_TRUE(isLossy("text", "integer"));
  EXPECT_FALSE(isLossy("integer", "text"));
  EXPECT_TRUE(isLossy("decimal", "integer"));
  EXPECT_TRUE(isLossy("integer", "boolean"));
  EXPECT_FALSE(isLossy("boolean", "boolean"));
  EXPECT_FALSE(isLossy("money", "decimal"));
  EXPECT_FALSE(isLossy("integer", "money"));
  EXPECT_FALSE(isLossy("text", "date"));
  EXPECT_TRUE(isLossy("money", "integer"));
}

TEST(TypesTest, ConvertExpr) {
  const std::string v = "\"c\"";
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"email", "text", std::nullopt},
      {"decimal", "percent", std::nullopt},
      {"money", "money", std::nullopt},
      {"integer", "decimal", "CAST(\"c\" AS REAL)"},
      {"money", "text", "printf('%.2f', \"c\" / 100.0)"},
      {"boolean", "text", "CASE \"c\" WHEN 0 THEN 'false' ELSE 'true' END"},
      {"decimal", "email", "CAST(\"c\" AS TEXT)"},
      {"integer", "boolean", "CASE WHEN \"c\" = 0 THEN 0 ELSE 1 END"},
      {"money", "integer", "CAST(round(\"c\" / 100.0) AS INTEGER)"},
      {"money", "decimal", "\"c\" / 100.0"},
      {"decimal", "money", "CAST(round(\"c\" * 100) AS INTEGER)"},
      {"decimal", "integer", "CAST(round(\"c\") AS INTEGER)"},
      {"text", "boolean",
       "CASE WHEN lower(trim(\"c\")) IN ('true','yes','y','1') THEN 1 WHEN lower(trim(\"c\")) IN "
       "('false','no','n','0') THEN 0 END"},
      {"text", "integer",
       "CASE WHEN (trim(\"c\") GLOB '*[0-9]*' AND trim(\"c\") NOT GLOB '*[^0-9.-]*') THEN "
       "CAST(round(CAST(trim(\"c\") AS REAL)) AS INTEGER) END"},
      {"text", "money",
       "CASE WHEN (trim(\"c\") GLOB '*[0-9]*' AND trim(\"c\") NOT GLOB '*[^0-9.-]*') THEN "
       "CAST(round(CAST(trim(\"c\") AS REAL) * 100) AS INTEGER) END"},
      {"date", "percent",
       "CASE WHEN (trim(\"c\") GLOB '*[0-9]*' AND trim(\"c\") NOT GLOB '*[^0-9.-]*') THEN "
       "CAST(trim(\"c\") AS REAL) END"},
  };
  for (const auto& [from, to, out] : cases) {
    EXPECT_EQ(convertExpr(from, to, v), out) << from << " -> " << to;
  }
}

}  // namespace
}  // namespace corvanta
