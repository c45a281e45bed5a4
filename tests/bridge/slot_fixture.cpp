/*
 * Parses a slot's reply text as JSON for the slot tests.
 */
#include "tests/bridge/slot_fixture.h"

namespace roomcore::test {

Json SlotTest::reply_of(const QString& text) {
    return Json::parse(text.toStdString());
}

}  // namespace roomcore::test
