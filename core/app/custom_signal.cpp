/*
 * Defines the hub pointer and registers HotKeyEvent so queued signals can carry it.
 */
#include "core/app/custom_signal.h"

namespace roomcore {

CustomSignal* signal = nullptr;

CustomSignal::CustomSignal(QObject* parent) : QObject(parent) {
    qRegisterMetaType<HotKeyEvent>("roomcore::HotKeyEvent");
}

}  // namespace roomcore
