/*
 * Pins the rules for field types as tables of words: how a type is stored, which everyday words
 * map to it, how a field name sharpens a guessed type, and what changing a column from one type to
 * another costs and needs. Conversions are compared as SQL text and are not run against a
 * database. Storage ties the rest together: money is an integer count of hundredths, so it is
 * scaled by 100 on the way in and out.
 */
#include "corvanta_core/types.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace corvanta {
namespace {

// Lets the tests write types as words. An unknown word still yields a value, which the storage
// test expects to behave as text.
FieldType t(std::string_view word) { return enumFromText<FieldType>(word); }

TEST(TypesTest, StorageAndTextLike) {
  for (std::string_view type : {"integer", "money", "boolean", "auto_number"}) {
    EXPECT_EQ(sqlType(t(type)), "INTEGER") << type;
    EXPECT_FALSE(isTextLike(t(type))) << type;
  }
  for (std::string_view type : {"decimal", "percent"}) {
    EXPECT_EQ(sqlType(t(type)), "REAL") << type;
    EXPECT_FALSE(isTextLike(t(type))) << type;
  }
  for (std::string_view type :
       {"text", "date", "choice", "ref", "lines", "status", "formula", "no_such_type"}) {
    EXPECT_EQ(sqlType(t(type)), "TEXT") << type;
    EXPECT_TRUE(isTextLike(t(type))) << type;
  }
}

TEST(TypesTest, KnownTypes) {
  EXPECT_TRUE(isPlainType(t("image")));
  EXPECT_FALSE(isPlainType(t("ref")));
  EXPECT_TRUE(isFieldType(t("formula")));
  EXPECT_FALSE(isFieldType(t("auto")));
  // string is a word that typeFromWord accepts for text, not a type itself, so isFieldType refuses
  // it.
  EXPECT_FALSE(isFieldType(t("string")));
}

TEST(TypesTest, TypeWordsAndHelp) {
  EXPECT_EQ(typeFromWord("string").text(), "text");
  EXPECT_EQ(typeFromWord("memo").text(), "long_text");
  EXPECT_EQ(typeFromWord("count").text(), "integer");
  EXPECT_EQ(typeFromWord("real").text(), "decimal");
  EXPECT_EQ(typeFromWord("price").text(), "money");
  EXPECT_EQ(typeFromWord("yes_no").text(), "boolean");
  EXPECT_EQ(typeFromWord("date_time").text(), "datetime");
  EXPECT_EQ(typeFromWord("mobile").text(), "phone");
  EXPECT_EQ(typeFromWord("website").text(), "url");
  EXPECT_EQ(typeFromWord("options").text(), "choice");
  EXPECT_EQ(typeFromWord("attachment").text(), "file");
  EXPECT_EQ(typeFromWord("picture").text(), "image");
  EXPECT_EQ(typeFromWord("widget").text(), "widget");
  EXPECT_EQ(typeHelp(t("money")), "an amount");
  EXPECT_EQ(typeHelp(t("long_text")), "text over several lines");
  EXPECT_EQ(typeHelp(t("auto_number")), "numbered for you");
  EXPECT_EQ(typeHelp(t("choice")), std::nullopt);
  EXPECT_EQ(typeHelp(t("ref")), std::nullopt);
}

TEST(TypesTest, RefineType) {
  // Rows are name, guessed type, expected type. Matching goes by whole words: unit_price turns to
  // money but priceless stays text. In work_email_address the email part wins over address, which
  // in billing_address leads to long_text. An integer guess for price is kept, while a text guess
  // for total becomes money.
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
    EXPECT_EQ(enumText(refineType(name, t(guessed))), out) << name << " " << guessed;
  }
}

TEST(TypesTest, IsLossy) {
  EXPECT_TRUE(isLossy(t("text"), t("integer")));
  EXPECT_FALSE(isLossy(t("integer"), t("text")));
  EXPECT_TRUE(isLossy(t("decimal"), t("integer")));
  EXPECT_TRUE(isLossy(t("integer"), t("boolean")));
  EXPECT_FALSE(isLossy(t("boolean"), t("boolean")));
  // Money to decimal keeps the hundredths; money to integer, checked last, drops them: 12.34 would
  // become 12.
  EXPECT_FALSE(isLossy(t("money"), t("decimal")));
  EXPECT_FALSE(isLossy(t("integer"), t("money")));
  EXPECT_FALSE(isLossy(t("text"), t("date")));
  EXPECT_TRUE(isLossy(t("money"), t("integer")));
}

TEST(TypesTest, ConvertExpr) {
  // Already quoted as an identifier; the expected expressions contain it as given.
  const std::string v = "\"c\"";
  // No value means the stored form already fits, as with email to text. For the rest, take 1999
  // stored as money: it turns to 19.99 as text or decimal and rounds to 20 as integer. Text 12.5
  // passes the digit pattern and becomes 13 as integer or 1250 as money. Text such as abc matches
  // no branch, and a CASE without ELSE gives NULL.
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
    EXPECT_EQ(convertExpr(t(from), t(to), v), out) << from << " -> " << to;
  }
}

}  // namespace
}  // namespace corvanta
