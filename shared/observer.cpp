#include "shared/observer.h"

#ifndef VD_NO_WATCHER

namespace {

const RunObserver* watcher = nullptr;

}  // namespace

void watchRun(const RunObserver* observer) { watcher = observer; }

void observeSideBegun() {
    if (watcher) watcher->sideBegun();
}

void observeListed(uint8_t sector) {
    if (watcher) watcher->listed(sector);
}

void observeAttempt(ObservedStep step, ObservedStatus status) {
    if (watcher) watcher->attempt(step, status);
}

void observeAnswer(PromptAnswer answer, bool continuous) {
    if (watcher) watcher->answered(answer, continuous);
}

void observeStored(uint8_t sector, uint8_t flags) {
    if (watcher) watcher->stored(sector, flags);
}

void observeSideEnded() {
    if (watcher) watcher->sideEnded();
}

#endif
