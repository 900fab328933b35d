// What the store's own files share.
#pragma once

#include "store/store.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace tolva {

inline RigStatus statusFromInt(int v)
{
    switch (v) {
    case 0: return RigStatus::Mining;
    case 1: return RigStatus::Paused;
    default: return RigStatus::Stopped;
    }
}

} // namespace tolva
