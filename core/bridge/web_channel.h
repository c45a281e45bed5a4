#pragma once
// The process-wide web channel on which the bridge object is registered as "_qt". The main page and
// the real-time data page share it.

class QWebChannel;

namespace roomcore {

// Created without a parent by the core's load function (or a test); null before it.
extern QWebChannel* page_channel;

}  // namespace roomcore
