#include "core/bridge/web_channel.h"

#include <QEvent>
#include <QWebChannel>
#include <cstring>

namespace roomcore {

QWebChannel* page_channel = nullptr;

namespace {

// Qt 5's channel starts its 50 ms property-update timer when a page reports that it is idle, and
// stops it only when it sends property updates. Blocking the updates stops the timer too, but only
// while the page counts as idle: an idle report after the block would start it again. So the
// block is set at the timer's first tick, which comes only after the page has gone idle; from
// then on the page stays idle in the channel's eyes and nothing starts the timer again.
class PropertyPollStop : public QObject {
public:
    explicit PropertyPollStop(QWebChannel* channel) : QObject(channel), channel_(channel) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Timer)
            return QObject::eventFilter(watched, event);
        channel_->setBlockUpdates(true);
        return true;
    }

private:
    QWebChannel* channel_;
};

}  // namespace

QWebChannel* make_page_channel() {
    auto* channel = new QWebChannel();
    // The timer belongs to the channel's publisher, a private child object.
    for (QObject* child : channel->findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (std::strcmp(child->metaObject()->className(), "QMetaObjectPublisher") == 0)
            child->installEventFilter(new PropertyPollStop(channel));
    }
    return channel;
}

}  // namespace roomcore
