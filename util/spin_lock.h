// The system's usual lock between threads: a 32-bit word, 0 free and 1 taken.
// Not re-entrant: a thread that takes a word it already holds waits for ever.
#pragma once

#include <cstdint>

using QoSpinWord = std::int32_t;

// Exchanges 1 into the word until the previous value was not 1, sleeping 1 ms
// between tries; returns the previous value.
int QoSpinLock(volatile QoSpinWord* word);
void QoSpinUnlock(volatile QoSpinWord* word);

// Scope guard for a spin word.
class QoSpinHold {
public:
    explicit QoSpinHold(volatile QoSpinWord* word) : m_word(word) { QoSpinLock(m_word); }
    ~QoSpinHold() { QoSpinUnlock(m_word); }
    QoSpinHold(const QoSpinHold&) = delete;
    QoSpinHold& operator=(const QoSpinHold&) = delete;

private:
    volatile QoSpinWord* m_word;
};
