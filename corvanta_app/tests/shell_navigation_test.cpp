/*
 * Checks the rules that decide which page the shell shows and what entities and apps are called. A
 * selection is a string: either a section's key, or an entity's name with an optional view after a
 * slash. The functions work on a plain model and the list of entities in the navigation, so no
 * window is needed.
 */
#include "corvanta_app/shell_navigation.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

AppModel navModel() {
  AppModel model("shop");
  model.entities.emplace_back("e1", "customer", "master", "name");
  model.entities.emplace_back("e2", "invoice", "document", "number");
  // The view goes to the entity added last, so this line must stay directly after the invoice.
  model.entities.back().views.emplace_back("open");
  model.entities.emplace_back("e3", "invoice_item", "line", "description");
  return model;
}

// The invoice comes first here although the model lists the customer first, and invoice_item is
// left out. The pointers lead into the model, which must outlive the list.
std::vector<const Entity*> navOf(const AppModel& model) {
  return {model.entity("invoice"), model.entity("customer")};
}

TEST(ShellNavigation, SectionKeysNeverEqualANameAndSplitAtTheFirstSlash) {
  // The key starts with a zero character, so the length 5 is given; without it the string would
  // end before its first letter.
  EXPECT_EQ(sectionKey(Section::Home), std::string("\0home", 5));
  EXPECT_EQ(sectionOf(sectionKey(Section::Archive)), Section::Archive);
  EXPECT_EQ(sectionOf(std::string("home")), std::nullopt);
  EXPECT_EQ(sectionOf(std::nullopt), std::nullopt);
  using Split = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(splitSelection(std::nullopt), (Split{std::nullopt, std::nullopt}));
  EXPECT_EQ(splitSelection(std::string("invoice")), (Split{"invoice", std::nullopt}));
  EXPECT_EQ(splitSelection(std::string("invoice/open/x")), (Split{"invoice", "open/x"}));
}

TEST(ShellNavigation, TheFirstPage) {
  AppModel model = navModel();
  EXPECT_EQ(firstSelection(model, navOf(model)), "invoice");
  EXPECT_EQ(firstSelection(model, {}), sectionKey(Section::Outline));
  model.entity("invoice")->views.front().home = true;
  EXPECT_EQ(firstSelection(model, navOf(model)), sectionKey(Section::Home));
  model.entity("invoice")->views.front().home = false;
  model.summaries.emplace_back();
  // A summary is enough to lead to Home, even with no entity in the navigation.
  EXPECT_EQ(firstSelection(model, {}), sectionKey(Section::Home));
}

TEST(ShellNavigation, TheSelectionKeptAfterAModelChange) {
  const AppModel model = navModel();
  const struct {
    Selection before;
    std::string after;
  } cases[] = {
      {sectionKey(Section::History), sectionKey(Section::History)},
      {std::string("customer"), "customer"},
      {std::string("invoice/open"), "invoice/open"},
      {std::string("invoice/gone"), "invoice"},
      {std::string("supplier"), "invoice"},
      {std::string("supplier/open"), "invoice"},
      {std::string("invoice_item"), "invoice"},
      {std::nullopt, "invoice"},
  };
  // A lost view falls back to its entity, and an entity missing from the navigation to the first
  // one there, as invoice_item does though the model has it.
  for (const auto& c : cases) {
    EXPECT_EQ(keptSelection(c.before, model, navOf(model)), c.after) << c.before.value_or("none");
  }
  EXPECT_EQ(keptSelection(std::string("customer"), model, {}), sectionKey(Section::Outline));
}

TEST(ShellNavigation, DisplayNames) {
  AppModel model = navModel();
  Entity& customer = *model.entity("customer");
  EXPECT_EQ(pluralLabel(customer), "Customers");
  EXPECT_EQ(singularLabel(customer), "Customer");
  EXPECT_EQ(pluralLabel(*model.entity("invoice_item")), "Invoice Items");
  customer.plural = "Clientele";
  customer.label = "Client";
  EXPECT_EQ(pluralLabel(customer), "Clientele");
  EXPECT_EQ(singularLabel(customer), "Client");
  // Without a label of its own, the app is named after its folder, with the ending dropped and a
  // trailing slash ignored.
  EXPECT_EQ(appLabel(model, "/a/b/corner_shop.vemilota"), "Corner Shop");
  EXPECT_EQ(appLabel(model, "/a/b/My App.vemilota/"), "My App");
  model.label = "Corner Shop Ltd";
  EXPECT_EQ(appLabel(model, "/a/b/x.vemilota"), "Corner Shop Ltd");
}

}  // namespace
}  // namespace corvanta
