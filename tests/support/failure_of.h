#pragma once
// The failure a call raises, as "Kind: message" (as the log describes it without its quotes);
// "" when it raises none. Other exceptions pass through.

#include <string>

#include "core/common/failure.h"

namespace roomcore::test {

template <class Call>
std::string failure_of(Call&& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure.kind() + ": " + failure.message();
    }
    return "";
}

}  // namespace roomcore::test
