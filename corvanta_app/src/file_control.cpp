// The control of a file or image field: a thumbnail or document icon, the
// shown name, Open, the choose button (Choose a file / Replace) and
// Remove. A chosen file is copied into the application folder by the store;
// its refusal shows as a short message and leaves the value as it was.

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "cell_parts.h"
#include "corvanta_app/platform.h"
#include "corvanta_core/records/values.h"
#include "field_control.h"
#include "line_icons.h"

namespace corvanta::detail {
namespace {

using base::Json;

// The image list names both a type identifier and file extensions; for other files both lists stay
// empty, which sets no limit.
FileTypes typesOf(const Field& field) {
  if (field.type == FieldType::Image) {
    return FileTypes{"Images",
                     {"public.image"},
                     {"jpg", "jpeg", "png", "gif", "webp", "heic", "bmp", "tif", "tiff"}};
  }
  return FileTypes{"Any file", {}, {}};
}

// Shows the value as one row of widgets that is rebuilt whenever the value changes. Choosing or
// removing a file only tells the owner; the row itself changes when showValue brings the new value
// back.
class FileControl final : public Control {
 public:
  FileControl(const FieldContext& context, const Field& field, FieldEditor::Changed onChange,
              bool compact, QWidget* parent)
      : Control(context, field, std::move(onChange), compact, parent) {
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(compact ? 8 : 6, compact ? 0 : 4, 6, compact ? 0 : 4);
    _row->setSpacing(6);
  }

  void showValue(const Json& value) override {
    // _value starts as null, so without _built a first null value would look unchanged and the row
    // would never be made.
    if (_built && value == _value) return;
    _built = true;
    _value = value;
    rebuild();
  }

 private:
  void rebuild() {
    // No pointers to the row's widgets are kept, so the old ones are cleared as a whole before new
    // ones are added.
    clearLayout(_row);
    // A value can be set and still have no path. Thumbnail, icon and Open depend on the path,
    // while Remove depends on the value, so such a value can still be taken out.
    const std::optional<std::string> path = store().records().filePath(_value);
    const bool image = _field.type == FieldType::Image;
    if (!_compact && path && image) {
      auto* thumb = new QToolButton(this);
      thumb->setObjectName(key("thumbnail"));
      QLabel* picture = thumbnail(*path, 96, thumb);
      thumb->setFixedSize(96, 96);
      thumb->setAutoRaise(true);
      // The picture covers the button, so it lets mouse events through; otherwise a click on it
      // would not reach the button.
      picture->setAttribute(Qt::WA_TransparentForMouseEvents);
      // The path is copied into the lambda because the local optional is gone when the click
      // comes.
      connect(thumb, &QToolButton::clicked, this, [this, p = *path] { open(p); });
      _row->addWidget(thumb);
    } else if (!_compact && path) {
      auto* icon = new QLabel(this);
      icon->setObjectName(key("document"));
      icon->setPixmap(lineIcon(LineIcon::Document, scheme().onSurfaceVariant, 20).pixmap(20, 20));
      _row->addWidget(icon);
    }
    const bool none = _value.is_null();
    QString name = QString::fromStdString(fileName(_value));
    // The compact form has no placeholder text; its tool tip and upload icon tell that the field
    // is empty.
    if (none && !_compact) name = image ? "No image" : "No file";
    auto* shown = new ElidedLabel(name, this);
    shown->setObjectName(key("file-name"));
    if (none) shown->setProperty("role", "muted");
    _row->addWidget(shown, 1);
    if (!_compact && path) {
      auto* openButton = new QPushButton("Open", this);
      openButton->setObjectName(key("open"));
      connect(openButton, &QPushButton::clicked, this, [this, p = *path] { open(p); });
      _row->addWidget(openButton);
    }
    // Added in both forms: in the compact one the row is just the name and this button.
    auto* choose = new QToolButton(this);
    choose->setObjectName(key("choose"));
    choose->setToolTip(none ? "Choose a file" : "Replace");
    choose->setIcon(lineIcon(none ? LineIcon::Upload : LineIcon::Swap, scheme().onSurface));
    choose->setAutoRaise(true);
    connect(choose, &QToolButton::clicked, this, [this] { chooseFile(); });
    _row->addWidget(choose);
    if (!_compact && !none) {
      auto* remove = new QPushButton("Remove", this);
      remove->setObjectName(key("remove"));
      connect(remove, &QPushButton::clicked, this, [this] { tell(nullptr); });
      _row->addWidget(remove);
    }
  }

  void open(const std::string& path) {
    // Without a platform, opening and choosing do nothing.
    if (_context.platform != nullptr) _context.platform->openFile(path);
  }

  void chooseFile() {
    if (_context.platform == nullptr) return;
    // The control may be deleted while the chooser is open. The QPointer then turns null, and it
    // is tested before keep touches this; ending the chooser without a file changes nothing
    // either.
    QPointer<FileControl> alive(this);
    _context.platform->chooseFile(this, typesOf(_field),
                                  [this, alive](std::optional<std::string> chosen) {
                                    if (alive && chosen) keep(*chosen);
                                  });
  }

  // Tells the stored name that storeFile returns, not the chosen path. A RecordError returns
  // before tell, so the owner hears of no change; other exceptions are not caught here.
  void keep(const std::string& chosen) {
    std::string stored;
    try {
      stored = store().records().storeFile(_field, chosen);
    } catch (const RecordError& refusal) {
      if (_context.message) _context.message(refusal.what());
      return;
    }
    tell(stored);
  }

  QHBoxLayout* _row;
  Json _value;
  bool _built = false;
};

}  // namespace

// The parent widget owns the returned control, as usual in Qt.
Control* makeFileControl(const FieldContext& context, const Field& field,
                         FieldEditor::Changed onChange, bool compact, QWidget* parent) {
  return new FileControl(context, field, std::move(onChange), compact, parent);
}

}  // namespace corvanta::detail
