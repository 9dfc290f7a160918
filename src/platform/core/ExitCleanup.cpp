/*
 * Keeps up to four paths in fixed slots, each flagged by an atomic used bit, and unlinks the
 * flagged ones from an atexit handler or from quickExit().
 */
#include "platform/core/ExitCleanup.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace veltrim::ExitCleanup {

namespace {

constexpr int slotCount = 4;

struct Slot {
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};

Slot entries[slotCount];

void unlinkAll()
{
    for (Slot &slot : entries) {
        if (slot.used.load())
            ::unlink(slot.path);
    }
}

} // namespace

int add(const QString &path)
{
    // The function-local static registers unlinkAll with atexit on the first add() only.
    static const bool registered = std::atexit(unlinkAll) == 0;
    (void)registered;
    const QByteArray local = path.toLocal8Bit();
    // The path and its terminating zero must fit the slot's PATH_MAX buffer.
    if (local.isEmpty() || local.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < slotCount; ++i) {
        if (entries[i].used.load())
            continue;
        // The path is written before the flag is set, so unlinkAll sees a used slot only once it
        // holds the whole path.
        std::memcpy(entries[i].path, local.constData(), size_t(local.size()) + 1);
        entries[i].used.store(true);
        return i;
    }
    return -1;
}

void remove(int slot)
{
    if (slot >= 0 && slot < slotCount)
        entries[slot].used.store(false);
}

void quickExit(int code)
{
    unlinkAll();
    ::_exit(code);
}

} // namespace veltrim::ExitCleanup
