/*
 * Takes and frees the word by atomic exchange; the acquire and release orders pass one holder's
 * writes to the next.
 */
#include "util/spin_lock.h"

#include "platform/win/tick.h"

int QoSpinLock(volatile QoSpinWord* word)
{
    QoSpinWord previous;
    while ((previous = __atomic_exchange_n(word, 1, __ATOMIC_ACQUIRE)) == 1)
        Sleep(1);
    return previous;
}

void QoSpinUnlock(volatile QoSpinWord* word)
{
    __atomic_exchange_n(word, 0, __ATOMIC_RELEASE);
}
