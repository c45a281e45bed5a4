#pragma once
// Fixture of the slot tests: test settings, a fresh settings record, a data root of its own, a
// fake backend, and the log lines written during the test.

#include <QString>
#include <string>

#include "core/common/json.h"
#include "tests/fakes/backend_fixture.h"

namespace roomcore::test {

class SlotTest : public FakeBackendTest {
protected:
    // How many new log lines hold `text`.
    int logged(const std::string& text) const { return log_count(text); }
    static Json reply_of(const QString& text);
};

}  // namespace roomcore::test
