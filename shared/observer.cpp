#include "shared/observer.h"

#ifndef VD_NO_WATCHER

namespace {

RunObserver watcher;
// The dialogue that takes an answer does not know the place: it is the last one told.
WatchPlace lastPlace;

}  // namespace

void watchRun(RunObserver observer) { watcher = observer; }

void observe(const Watched& event) {
    if (!watcher.notify) return;
    Watched placed = event;
    if (event.event == WatchEvent::Answered) placed.place = lastPlace;
    lastPlace = placed.place;
    watcher.notify(watcher.context, placed);
}

#endif
