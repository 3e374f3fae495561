#pragma once
// The small line icons of the screens, drawn with QPainter in the colour asked for, so that they
// follow the theme and need no image files.
//
// Threading: the GUI thread.

#include <QtGui/QColor>
#include <QtGui/QIcon>

namespace corvanta::detail {

enum class LineIcon {
  Calendar,
  Clock,
  Percent,
  Upload,
  Swap,
  Document,
  Add,
  Search,
  Close,
  DropDown,
  Chevron,
  Back,
  Delete,
  Table,
  Board,
  BarChart,
  OpenOut,
  Question,
  Bell,
  Mail,
  Error,
  // Three quarters of a circle: work under way.
  Progress,
  MailForward,
  MailOut,
  MailRead,
  Speech,
  CheckCircle,
  Block,
  Hourglass,
  Play,
  Bolt,
  Pencil,
  AddBox,
  Circle,
  Robot,
  Forward,
  Home,
  // Three bulleted lines.
  List,
  // Indented lines of text.
  Outline,
  // A clock inside an arrow turning back.
  History,
  Folder,
  // Three linked nodes.
  Graph,
  // Four corners pointing outwards: show everything.
  Fit,
  // Four squares in a grid.
  Arrange,
  Info,
};

QIcon lineIcon(LineIcon kind, const QColor& color, int size = 16);

}  // namespace corvanta::detail
