#include "tests/support/shown_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPushButton>

namespace roomcore::test {

ShownBoxes::ShownBoxes(QMessageBox::StandardButton answer) : answer_(answer) {
    qApp->installEventFilter(this);
}

ShownBoxes::~ShownBoxes() {
    qApp->removeEventFilter(this);
}

std::vector<std::string> ShownBoxes::texts() const {
    std::vector<std::string> texts;
    for (const Box& box : boxes_)
        texts.push_back(box.text.toStdString());
    return texts;
}

bool ShownBoxes::eventFilter(QObject* watched, QEvent* event) {
    // A widget gets its show event before it is put on the screen; a spontaneous one (the window
    // system showing it again, after a minimise) is no new box.
    if (event->type() != QEvent::Show || event->spontaneous())
        return false;
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (!box)
        return false;
    Box shown;
    shown.title = box->windowTitle();
    shown.text = box->text();
    if (box->defaultButton())
        shown.default_button = box->standardButton(box->defaultButton());
    boxes_.push_back(shown);
    if (answer_ != QMessageBox::NoButton) {
        // Queued to the box: it runs inside the box's own event loop, as a person's click would;
        // it is dropped when the box is gone before.
        const QMessageBox::StandardButton answer = answer_;
        QMetaObject::invokeMethod(
            box,
            [box, answer] {
                if (answer == QMessageBox::Escape) {
                    box->reject();
                } else if (QAbstractButton* button = box->button(answer)) {
                    button->click();
                }
            },
            Qt::QueuedConnection);
    }
    return false;
}

}  // namespace roomcore::test
