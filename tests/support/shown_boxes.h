#pragma once
// The message boxes the window thread shows, each noted as it is shown: an event filter of the
// application reads a box's title, text and default button from its show event, which the box
// gets on the window thread before it is on the screen. So a box is noted before anyone can see,
// focus or close it, whatever closes it and however busy the window thread is; a look at the
// active modal widget on a timer sees only the boxes still open when the timer comes round.

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <string>
#include <vector>

namespace roomcore::test {

class ShownBoxes : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    };

    // `answer`: the button clicked on each box once its own event loop runs (Escape: the box is
    // rejected, as the Esc key does); NoButton leaves the boxes to the test, to close by keys or
    // clicks of its own. Made and destroyed on the window thread, with the application there.
    explicit ShownBoxes(QMessageBox::StandardButton answer = QMessageBox::NoButton);
    ~ShownBoxes() override;
    ShownBoxes(const ShownBoxes&) = delete;
    ShownBoxes& operator=(const ShownBoxes&) = delete;

    // Every box shown since construction, in the order shown.
    const std::vector<Box>& boxes() const { return boxes_; }
    std::vector<std::string> texts() const;
    int count() const { return static_cast<int>(boxes_.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMessageBox::StandardButton answer_;
    std::vector<Box> boxes_;
};

}  // namespace roomcore::test
