#pragma once
// The process-wide web channel on which the bridge object is registered as "_qt". The main page and
// the real-time data page share it.

class QWebChannel;

namespace roomcore {

// Created without a parent by the core's load function (or a test); null before it.
extern QWebChannel* page_channel;

// A web channel that carries calls and signals but no property updates: the bridge object has no
// properties to watch, and Qt 5's channel would otherwise look for changed properties every 50 ms
// for as long as a page is connected and idle. The timer runs once after the first page has gone
// idle, then stops for good.
QWebChannel* make_page_channel();

}  // namespace roomcore
