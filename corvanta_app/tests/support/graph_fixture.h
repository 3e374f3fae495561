#pragma once
// The outline page's graph side in the host: opening it, finding nodes and
// ports in the scene, and the pointer as a person moves it over the canvas
// (a press, moves with the button held, a release).

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGraphicsItem>

#include <string>
#include <vector>

#include "corvanta_app/graph_view.h"
#include "graph_node.h"
#include "node_canvas.h"
#include "support/outline_fixture.h"

namespace corvanta::testing {

template <typename Base>
class GraphScreens : public OutlineScreens<Base> {
 protected:
  // The shop (whose invoice holds its items in invoice.lines) with a
  // required link invoice.customer and a self link customer.referred_by.
  static std::vector<OpCall> linkedShop() {
    using base::Json;
    return {
        {"set_ref", Json{{"from", "invoice"}, {"to", "customer"}, {"required", true}}},
        {"set_ref", Json{{"from", "customer"}, {"to", "customer"}, {"name", "referred_by"}}},
    };
  }
  void openGraph(const std::vector<OpCall>& more = linkedShop()) {
    this->openOutline(more);
    this->click("outline-graph");
    this->settle();
    ASSERT_NE(graph(), nullptr);
  }
  GraphView* graph() { return this->page()->graph(); }
  detail::NodeCanvas& canvas() { return graph()->canvas(); }
  detail::NodeItem* node(const std::string& entity) {
    return dynamic_cast<detail::NodeItem*>(graph()->item("node " + entity));
  }
  QPointF port(const std::string& entity, const std::string& id) {
    detail::NodeItem* item = node(entity);
    return item->mapToScene(*item->port(id));
  }
  QPointF middle(const std::string& entity) {
    detail::NodeItem* item = node(entity);
    return item->mapToScene(QPointF(detail::kNodeWidth / 2, item->height() / 2));
  }
  void mouse(QEvent::Type type, QPointF scene, Qt::MouseButtons held) {
    const QPointF at = canvas().mapFromScene(scene);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, canvas().viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas().viewport(), &event);
  }
  // Presses at `from` and moves to `to` with the button held.
  void pressAndMove(QPointF from, QPointF to) {
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::LeftButton);
  }
  void drag(QPointF from, QPointF to) {
    pressAndMove(from, to);
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    this->settle();
  }
  // Draws a line from the entity's port onto the target's node.
  void drawLink(const std::string& entity, const std::string& id, const std::string& target) {
    drag(port(entity, id), middle(target));
  }
  QDialog* dialog(const std::string& key) { return this->template element<QDialog>(key); }
};

using GraphScreenTest = GraphScreens<ScreenTest>;

}  // namespace corvanta::testing
