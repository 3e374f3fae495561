// Pictures of the model graph in both themes (shots.graph): eight entities
// after Tidy, a link being drawn, and the new-link dialog.

#include "support/graph_fixture.h"

namespace corvanta {
namespace {

// One test takes a single window through three pictures, each building on the state the last one
// left: the tidied graph, a link held in mid-drag, and the dialog that opens when it is dropped.
class GraphPictures : public testing::GraphScreens<testing::PictureTest> {};

TEST_P(GraphPictures, TidiedDrawingAndLinking) {
  using base::Json;
  std::vector<OpCall> more = linkedShop();
  for (const char* name : {"product", "supplier", "payment", "region"})
    more.push_back({"set_entity", Json{{"name", name}}});
  more.push_back({"set_ref", Json{{"from", "invoice_item"}, {"to", "product"}}});
  more.push_back({"set_ref", Json{{"from", "product"}, {"to", "supplier"}}});
  more.push_back({"set_ref", Json{{"from", "payment"}, {"to", "invoice"}, {"required", true}}});
  more.push_back({"set_ref", Json{{"from", "customer"}, {"to", "region"}}});
  more.push_back(
      {"set_field",
       Json{{"entity", "product"}, {"name", "price"}, {"type", "money"}, {"required", true}}});
  openGraph(more);
  // The shop brings four entities and the loop adds four more, so a refused set_entity shows here
  // before any picture is taken.
  ASSERT_EQ(store().model().entities.size(), 8u);
  click("graph-tidy");
  settle();
  EXPECT_EQ(shoot("graph-tidy").size(), QSize(1280, 800));

  // The button stays down after this, because the drawn line must be pictured before the release
  // ends it and asks for the link's field.
  pressAndMove(port("visit", detail::kNewLinkPort), middle("supplier"));
  ASSERT_NE(canvas().drawnLine(), nullptr);
  shoot("graph-drawing");
  mouse(QEvent::MouseButtonRelease, middle("supplier"), Qt::NoButton);
  settle();
  QDialog* asked = dialog("graph-new-link");
  ASSERT_NE(asked, nullptr);
  shoot(*asked, "graph-new-link");
  click("graph-new-link-cancel");
}

VEMILOTA_BOTH_THEMES(GraphPictures);

}  // namespace
}  // namespace corvanta
