// The model graph on the outline page: what it draws of the model, links
// drawn, pointed elsewhere and removed, entities added and removed, the
// positions kept after a drag and when the page closes, rebuilding only
// when the model's shape changes, and the selection shared with the text.

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>

#include "corvanta_app/shell.h"
#include "corvanta_core/graph.h"
#include "graph_looks.h"
#include "graph_node.h"
#include "support/graph_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using testing::GraphScreenTest;

// Each row pairs a field with the entity it belongs to, because a status field takes its text from
// that entity's states. With the flow open, paid and void, only the first list is spelled out, as
// (open>paid). An entity without a flow falls back to the bare type in brackets.
TEST(GraphLooks, TypeTexts) {
  Entity order("e1", "order", EntityKind::Document, "number");
  order.states = StatusFlow{{"open", "paid"}, {"void"}, {}, {}};
  Entity plain("e2", "plain", EntityKind::Master, "name");
  // The entity is held by pointer, so order and plain must outlive the table.
  struct Case {
    Field field;
    const Entity* of;
    std::string text;
  };
  auto field = [](const char* type, std::optional<std::string> target = std::nullopt,
                  bool many = false) {
    Field made("f", "x", std::string_view(type));
    made.target = std::move(target);
    made.many = many;
    return made;
  };
  Field choice = field("choice");
  choice.options = std::vector<std::string>{"gold", "silver"};
  const std::vector<Case> cases = {
      {field("ref", "customer"), &order, "\u2192 customer"},
      {field("ref", "tag", true), &order, "\u2192 tag[]"},
      {field("lines", "order_line"), &order, "\u21c9 order_line"},
      {choice, &order, "[gold|silver]"},
      {field("status"), &order, "(open>paid)"},
      {field("status"), &plain, "(status)"},
      {field("formula"), &order, "= \u2026"},
      {field("auto_number"), &order, "auto"},
      {field("money"), &order, "money"},
  };
  for (const Case& each : cases)
    EXPECT_EQ(detail::fieldTypeText(*each.of, each.field), each.text) << each.text;
}

// Whether the image holds a pixel of about that colour inside the box.
bool inkIn(const QImage& image, const QRect& box, const QColor& colour) {
  // QRect's bottom() and right() are the last pixels inside the box, so both loops include them.
  // The box must lie within the image.
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor seen = image.pixelColor(x, y);
      // The three channel differences are summed, which lets slightly blended edge pixels of text
      // count as ink. Off by 7 in each channel gives 21 and matches; off by 8 gives 24 and does
      // not.
      if (std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green()) +
              std::abs(seen.blue() - colour.blue()) <
          24)
        return true;
    }
  }
  return false;
}

TEST_F(GraphScreenTest, ALongChoiceListIsCutBeforeItsFieldsName) {
  const ColorScheme& scheme = Ledger::lightScheme();
  detail::NodeLook look{"customer", "master", {}};
  // Twenty options from city0 to city19 make a text of 131 characters with its bars and brackets,
  // far too long to share a row with the name unless it is cut.
  std::string options = "[";
  for (int i = 0; i < 20; ++i)
    options += (i > 0 ? "|" : "") + std::string("city") + std::to_string(i);
  look.rows.push_back(detail::NodeRow{"city", false, options + "]"});
  // The written return type matters: without it the lambda would return a copy of the scheme
  // instead of a reference to it.
  detail::NodeItem node(1, look, [&scheme]() -> const ColorScheme& { return scheme; });
  const QRectF bounds = node.boundingRect();
  // The image starts out in the plain background colour, with 8 spare pixels each way, so any ink
  // found later was painted by the node.
  QImage image(bounds.size().toSize() + QSize(8, 8), QImage::Format_ARGB32);
  image.fill(scheme.containerLowest);
  {
    QPainter painter(&image);
    // The item's bounding box need not begin at the origin. Shifting by its corner puts that
    // corner at pixel 0,0. The block also ends the painter before the pixels are read.
    painter.translate(-bounds.topLeft());
    node.paint(&painter, nullptr, nullptr);
  }
  const QFontMetrics metrics(Ledger::mono(9));
  // The first field row starts below the header and the strip. The name box is cut by 2 pixels at
  // the top and at the bottom to keep clear of the row's edges.
  const int top = static_cast<int>(detail::kNodeHeaderHeight + detail::kNodeStripHeight);
  const QRect nameBox(12, top + 2, metrics.horizontalAdvance("city") + 2,
                      static_cast<int>(detail::kNodeRowHeight) - 4);
  // This check gives the next one its meaning: a row that painted nothing would also show no
  // options over the name.
  EXPECT_TRUE(inkIn(image, nameBox, scheme.onSurface)) << "the name is drawn";
  EXPECT_FALSE(inkIn(image, nameBox, scheme.secondary)) << "the options run over the name";
}

TEST_F(GraphScreenTest, TheGraphDrawsEveryEntityAndLink) {
  openGraph();
  GraphView& view = *graph();
  // The count starts at 1 once the graph is open, and the later tests measure rebuilds against
  // that.
  EXPECT_EQ(view.builds(), 1);
  for (const char* entity : {"customer", "invoice", "visit", "invoice_item"})
    EXPECT_NE(node(entity), nullptr) << entity;
  EXPECT_NE(view.item("link invoice.customer"), nullptr);
  EXPECT_NE(view.item("link invoice.lines"), nullptr);
  // A link to its own entity keeps its port and draws no line.
  EXPECT_EQ(view.item("link customer.referred_by"), nullptr);
  EXPECT_TRUE(node("customer")->port("referred_by").has_value());
  // The links from invoice to its customer and to its lines have strong ports, while the
  // customer's link to itself does not.
  EXPECT_TRUE(node("invoice")->strongPort("customer"));
  EXPECT_TRUE(node("invoice")->strongPort("lines"));
  EXPECT_FALSE(node("customer")->strongPort("referred_by"));
  EXPECT_EQ(node("invoice")->height(), graphBoxHeight(*store().model().entity("invoice")));
  // The first fit ran.
  EXPECT_GE(view.zoom(), 0.25);
  EXPECT_LE(view.zoom(), 1.0);
  // The shape is the text form of what should cause a rebuild. It names each of these entities
  // with its kind and the link with its target, so a change to any of those gives a different
  // text.
  const std::string shape = GraphView::shapeOf(store().model());
  EXPECT_NE(shape.find("invoice/document:"), std::string::npos) << shape;
  EXPECT_NE(shape.find("customer.ref.customer.false.true"), std::string::npos) << shape;
}

// The cases run on one open graph and their counts add up, so their order matters. Two label
// changes leave the count at 1, the new minutes field makes it 2, and making that same field
// required makes it 3.
TEST_F(GraphScreenTest, OnlyAChangeOfShapeRebuilds) {
  openGraph();
  struct Case {
    OpCall change;
    int builds;
  };
  const std::vector<Case> cases = {
      {{"set_entity", Json{{"name", "customer"}, {"label", "Client"}}}, 1},
      {{"set_field", Json{{"entity", "visit"}, {"name", "note"}, {"label", "Remark"}}}, 1},
      {{"set_field", Json{{"entity", "visit"}, {"name", "minutes"}, {"type", "integer"}}}, 2},
      {{"set_field", Json{{"entity", "visit"}, {"name", "minutes"}, {"required", true}}}, 3},
  };
  for (const Case& each : cases) {
    changeElsewhere(each.change);
    settle();
    EXPECT_EQ(graph()->builds(), each.builds) << each.change.args.dump();
  }
  // Records and positions are not part of the shape: after a saved record and a dragged node the
  // count is still 3. The record fills in minutes, which the last case made required.
  store().records().save("visit", Json{{"note", "call"}, {"minutes", 5}});
  store().changed();
  drag(middle("visit"), middle("visit") + QPointF(40, 40));
  EXPECT_EQ(graph()->builds(), 3);
}

TEST_F(GraphScreenTest, ALinkDrawnFromPlusAsksForItsField) {
  openGraph();
  drawLink("visit", detail::kNewLinkPort, "customer");
  QDialog* asked = dialog("graph-new-link");
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->windowTitle(), "Link visit to customer");
  // The line is gone as soon as the button is released, while the dialog is still waiting for an
  // answer.
  EXPECT_EQ(canvas().drawnLine(), nullptr);
  EXPECT_EQ(element<QLineEdit>("graph-new-link-name")->text(), "customer");
  click("graph-new-link-cancel");
  settle();
  // Cancelling must leave both the model and the drawing alone, so there is no new link and the
  // count is still 1. The second attempt starts from the same state.
  EXPECT_EQ(graph()->item("link visit.customer"), nullptr);
  EXPECT_EQ(graph()->builds(), 1);

  drawLink("visit", detail::kNewLinkPort, "customer");
  // The dialog had suggested the target's name. Clearing it sends the call without a usable name,
  // which is a different path from accepting the suggestion.
  element<QLineEdit>("graph-new-link-name")->clear();
  element<QRadioButton>("graph-new-link-several")->setChecked(true);
  click("graph-new-link-ok");
  settle();
  // No name given: set_ref chose it.
  const Entity& visit = *store().model().entity("visit");
  // The new field is the last one of the entity. Its name was chosen by the operation, so the
  // drawn link is looked up by whatever name came back.
  const Field& link = visit.fields.back();
  EXPECT_EQ(link.type, FieldType::Ref);
  EXPECT_EQ(link.target, std::optional<std::string>("customer"));
  EXPECT_TRUE(link.many);
  EXPECT_FALSE(link.required);
  EXPECT_EQ(graph()->builds(), 2);
  EXPECT_NE(graph()->item("link visit." + link.name), nullptr);
}

// Three drops on one graph, from the harmless to the one that asks. Dropping on the present target
// does nothing, and line items are refused with a message. Neither changes the model, so the third
// drop still finds invoice.customer pointing at customer.
TEST_F(GraphScreenTest, DraggingALinksDotPointsItElsewhere) {
  openGraph();
  drawLink("invoice", "customer", "customer");
  EXPECT_EQ(dialog("graph-confirm"), nullptr);

  drawLink("invoice", "lines", "visit");
  EXPECT_EQ(dialog("graph-confirm"), nullptr);
  EXPECT_EQ(host().shell()->message(),
            "invoice.lines holds invoice's line items; it cannot point elsewhere.");

  drawLink("invoice", "customer", "visit");
  QDialog* asked = dialog("graph-confirm");
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->windowTitle(), "Point invoice.customer at visit?");
  EXPECT_EQ(label("graph-confirm-text"),
            "It points at customer now. Values that do not match a visit are kept in the "
            "archive.");
  // The button names the new target, and the model changes only after it is pressed.
  EXPECT_EQ(element<QPushButton>("graph-confirm-ok")->text(), "Point at visit");
  click("graph-confirm-ok");
  settle();
  EXPECT_EQ(store().model().entity("invoice")->field("customer")->target,
            std::optional<std::string>("visit"));
}

TEST_F(GraphScreenTest, DeleteRemovesTheOneSelectedLinkOrEntity) {
  openGraph();
  // With two entities selected the key does nothing, not even ask, so a whole group cannot be
  // removed by one key press.
  node("visit")->setSelected(true);
  node("customer")->setSelected(true);
  QTest::keyClick(&canvas(), Qt::Key_Delete);
  settle();
  EXPECT_EQ(dialog("graph-confirm"), nullptr);

  node("customer")->setSelected(false);
  graph()->item("link invoice.customer")->setSelected(true);
  // Backspace and Delete lead to the same question. The first answer is to cancel, which must keep
  // the field.
  QTest::keyClick(&canvas(), Qt::Key_Backspace);
  settle();
  ASSERT_NE(dialog("graph-confirm"), nullptr);
  EXPECT_EQ(dialog("graph-confirm")->windowTitle(), "Remove invoice.customer?");
  EXPECT_EQ(label("graph-confirm-text"),
            "The link from invoice to customer goes. Its values are kept in the archive.");
  click("graph-confirm-cancel");
  settle();
  EXPECT_NE(store().model().entity("invoice")->field("customer"), nullptr);
  // The link is not selected again: it is still selected after the cancelled question, so the key
  // can ask about it at once.
  QTest::keyClick(&canvas(), Qt::Key_Delete);
  settle();
  click("graph-confirm-ok");
  settle();
  EXPECT_EQ(store().model().entity("invoice")->field("customer"), nullptr);
  EXPECT_EQ(graph()->item("link invoice.customer"), nullptr);

  // Selecting through the view also sets the page's selected entity. Removing that entity must
  // clear it again, or the page would go on naming something the model no longer has.
  graph()->select("visit");
  ASSERT_EQ(page()->selectedEntity(), std::optional<std::string>("visit"));
  QTest::keyClick(&canvas(), Qt::Key_Delete);
  settle();
  EXPECT_EQ(label("graph-confirm-text"),
            "The entity goes, with what links to it. Its records are kept in the archive.");
  click("graph-confirm-ok");
  settle();
  EXPECT_EQ(store().model().entity("visit"), nullptr);
  EXPECT_EQ(node("visit"), nullptr);
  EXPECT_EQ(page()->selectedEntity(), std::nullopt);
}

TEST_F(GraphScreenTest, PositionsAreKeptAfterADragAndWhenThePageCloses) {
  openGraph();
  const QPointF before = *graph()->position("visit");
  drag(middle("visit"), middle("visit") + QPointF(100, 60));
  const QPointF after = *graph()->position("visit");
  // With no other change of place, the node moves by exactly the distance dragged, in scene units.
  EXPECT_EQ(after, before + QPointF(100, 60));
  EXPECT_TRUE(graph()->savePending());
  // The loop's time is stepped to one tick before the delay ends, when nothing may be stored yet,
  // and then by that last tick, when the position must be there. This pins the delay from both
  // sides.
  _loop.runFor(GraphView::kSaveDelay - base::Duration(1));
  ModelView& view = store().app();
  EXPECT_EQ(view.layout().count("visit"), 0u);
  _loop.runFor(base::Duration(1));
  EXPECT_EQ(view.layout().at("visit"), (LayoutPoint{after.x(), after.y()}));
  // Storing a position is not a change of shape, so the nodes on screen are kept.
  EXPECT_EQ(graph()->builds(), 1);

  // A new name keeps the place.
  changeElsewhere({"rename", Json{{"name", "visit"}, {"new_name", "call"}}});
  settle();
  EXPECT_EQ(graph()->position("call"), after);

  // A second drag, 48 further down, is left unsaved on purpose. The page is closed before the
  // delay is over, so the stored point can only come from the closing itself.
  drag(middle("call"), middle("call") + QPointF(0, 48));
  ASSERT_TRUE(graph()->savePending());
  click("nav-history");
  settle();
  EXPECT_EQ(page(), nullptr);
  EXPECT_EQ(view.layout().at("call"), (LayoutPoint{after.x(), after.y() + 48}));
  // Nothing is left to run on the dead page.
  _loop.runFor(GraphView::kSaveDelay * 2);
}

TEST_F(GraphScreenTest, TidyPlacesEveryEntityAfresh) {
  openGraph();
  // The node is first put far away and the delay waited out, so that a stored position exists
  // which Tidy has to replace.
  drag(middle("visit"), middle("visit") + QPointF(300, 500));
  _loop.runFor(GraphView::kSaveDelay);
  click("graph-tidy");
  settle();
  // The expected places are worked out from the model alone. Both the drawing and the stored
  // layout must agree with them for every entity, not just the one that was moved.
  for (const GraphPlacement& placement : graphLayout(store().model())) {
    EXPECT_EQ(graph()->position(placement.entity), QPointF(placement.at.x, placement.at.y))
        << placement.entity;
    ModelView& view = store().app();
    EXPECT_EQ(view.layout().at(placement.entity), (LayoutPoint{placement.at.x, placement.at.y}));
  }
  EXPECT_GE(graph()->zoom(), 0.25);
  EXPECT_LE(graph()->zoom(), 1.0);
}

TEST_F(GraphScreenTest, ANewEntityGoesBelowItsColumn) {
  openGraph();
  click("graph-new-entity");
  settle();
  ASSERT_NE(dialog("graph-new-entity"), nullptr);
  // Enter with no name does nothing.
  QTest::keyClick(element<QLineEdit>("graph-new-entity-name"), Qt::Key_Return);
  settle();
  ASSERT_NE(dialog("graph-new-entity"), nullptr);
  // The spaces around the name and its capital letter are there on purpose: the entity is then
  // looked up as supplier.
  QTest::keyClicks(element<QLineEdit>("graph-new-entity-name"), " Supplier ");
  element<QRadioButton>("graph-new-entity-log")->setChecked(true);
  click("graph-new-entity-add");
  settle();
  const Entity* supplier = store().model().entity("supplier");
  ASSERT_NE(supplier, nullptr);
  EXPECT_EQ(supplier->kind, EntityKind::Log);
  const QPointF at = *graph()->position("supplier");
  for (const Entity& entity : store().model().entities) {
    if (entity.name == "supplier") continue;
    const QPointF other = *graph()->position(entity.name);
    // Only entities at exactly the same x share the column. The new one must start below the
    // bottom edge of each: for a node at y 100 that is 80 high, y must be more than 180.
    if (other.x() != at.x()) continue;
    EXPECT_GT(at.y(), other.y() + node(entity.name)->height()) << entity.name;
  }
}

TEST_F(GraphScreenTest, ARefusalIsSaidAndChangesNothing) {
  openGraph();
  // The version is taken before the attempt, so an equal version afterwards shows that the refused
  // name left no trace in the model.
  const std::int64_t version = store().modelVersion();
  click("graph-new-entity");
  settle();
  QTest::keyClicks(element<QLineEdit>("graph-new-entity-name"), "sqlite_stat");
  click("graph-new-entity-add");
  settle();
  EXPECT_EQ(host().shell()->message(), "error bad_name: \"sqlite_stat\" cannot be used as a name");
  EXPECT_EQ(store().modelVersion(), version);
  EXPECT_EQ(graph()->builds(), 1);
}

TEST_F(GraphScreenTest, TheSelectionIsSharedWithTheText) {
  openOutline(linkedShop());
  std::string all = text();
  int line = 0;
  for (std::size_t at = 0; at < all.find("visit [log]"); ++at) line += all[at] == '\n';
  // The cursor goes one line below the heading, inside the entity's fields, so the selection must
  // be worked out from the block around the cursor and not from the heading alone.
  page()->editor().setCursor(line + 1, 2);
  click("outline-graph");
  settle();
  EXPECT_EQ(canvas().selectedNodes(), std::set<int>{node("visit")->id()});
  EXPECT_TRUE(element("graph-new-entity")->isVisible());
  EXPECT_FALSE(element("outline-apply")->isVisible());

  // From here the selection runs the other way, from the scene to the page, and an empty one must
  // clear the page's entity too.
  canvas().scene()->clearSelection();
  EXPECT_EQ(page()->selectedEntity(), std::nullopt);
  node("invoice")->setSelected(true);
  EXPECT_EQ(page()->selectedEntity(), std::optional<std::string>("invoice"));
  // The mouse event is sent to the viewport, so the scene point has to be turned into viewport
  // coordinates first.
  const QPoint at = canvas().mapFromScene(middle("invoice"));
  QTest::mouseDClick(canvas().viewport(), Qt::LeftButton, Qt::NoModifier, at);
  settle();
  EXPECT_FALSE(page()->graphShown());
  // The double click went back to the text with the cursor on the entity's own heading, at column
  // 0. The text is read afresh to find that line.
  all = text();
  line = 0;
  for (std::size_t at = 0; at < all.find("invoice [document]"); ++at) line += all[at] == '\n';
  EXPECT_EQ(page()->editor().cursor(), std::make_pair(line, 0));
}

}  // namespace
}  // namespace corvanta
