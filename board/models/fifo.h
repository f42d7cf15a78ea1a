// A hardware FIFO of fixed depth: a ring in place, no allocation, since
// the CPU polls its fill level on every pass of a wait loop.
#ifndef BOARD_MODELS_FIFO_H
#define BOARD_MODELS_FIFO_H

#include <cstddef>
#include <cstdint>

namespace board {

template <typename T, size_t N>
class Fifo
{
    static_assert(N && (N & (N - 1)) == 0, "the depth is a power of two");

public:
    size_t size() const { return size_t(tail_ - head_); }
    bool empty() const { return head_ == tail_; }
    // The caller checks the depth first, as the hardware's full flag does.
    void push_back(T v) { slots_[tail_++ % N] = v; }
    T front() const { return slots_[head_ % N]; }
    void pop_front() { ++head_; }
    void clear() { head_ = tail_ = 0; }

private:
    T slots_[N] = {};
    uint32_t head_ = 0, tail_ = 0;  // free-running; their difference is the fill
};

} // namespace board

#endif // BOARD_MODELS_FIFO_H
