/*
 * Queues progress and rip-failure events for a receiver; Qt owns each posted event, and a null
 * receiver gets none.
 */
#include "core/ProcessInfo.h"

#include <QCoreApplication>

void PostProcessInfo(QObject* receiver, TProcessInfo info) {
    if (receiver)
        QCoreApplication::postEvent(receiver, new TProcessInfoEvent(std::move(info)));
}

void PostRipFailed(QObject* receiver, int32_t code) {
    if (receiver)
        QCoreApplication::postEvent(receiver, new TRipFailedEvent(code));
}
