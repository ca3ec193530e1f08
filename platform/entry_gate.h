// Many calls at once, or one exclusive operation alone. Calls pass the gate
// side by side and never wait for each other here; an exclusive operation
// closes the gate to new calls, may act on the calls still inside (cancel
// what they wait for), then waits until they have left, and runs alone until
// it opens the gate again. A call that arrives while the gate is closed
// waits for it to open. Exclusive operations run one at a time.
//
// A call passes with one atomic increment and leaves with one decrement;
// only a closed gate makes it take the mutex or an event. Built on an atomic
// counter, a mutex and two manual-reset events, so it needs nothing that
// Windows XP lacks.
#pragma once

#include "sync.h"

#include <atomic>
#include <cstdint>

class EntryGate {
  public:
    EntryGate() = default;
    EntryGate(const EntryGate&) = delete;
    EntryGate& operator=(const EntryGate&) = delete;

    // Inline: a call's way through an open gate is one atomic operation
    // each way, and nothing else.
    void Enter() {
        if ((m_word.fetch_add(1, std::memory_order_acq_rel) & kClosed) != 0) EnterClosed();
    }
    void Leave() {
        if (m_word.fetch_sub(1, std::memory_order_acq_rel) - 1 == kClosed) LeftWhileClosed();
    }

    // Closes the gate, runs whileInside (with the calls inside still
    // running), and returns once every call has left.
    template <typename WhileInside> void BeginExclusive(WhileInside&& whileInside) {
        Close();
        whileInside();
        m_drained.Wait();
    }
    void BeginExclusive() {
        BeginExclusive([] {});
    }
    void EndExclusive();

  private:
    void Close();
    // The slow paths: a call that found the gate closed (it counted itself
    // in, and turns back), and the last call to leave a closed gate.
    void EnterClosed();
    void LeftWhileClosed();

    // The calls inside (including one that is turning back at a closed
    // gate) in the low bits, kClosed while an exclusive operation runs.
    static constexpr uint32_t kClosed = 0x80000000u;
    std::atomic<uint32_t> m_word{0};

    Mutex m_exclusive; // held from BeginExclusive to EndExclusive
    Mutex m_state;     // the closed bit's changes and the events' with them
    Event m_open{true};
    Event m_drained{true};
};

// One call through the gate, for its scope.
class GateCall {
  public:
    explicit GateCall(EntryGate& gate) : m_gate(gate) { m_gate.Enter(); }
    ~GateCall() { m_gate.Leave(); }
    GateCall(const GateCall&) = delete;
    GateCall& operator=(const GateCall&) = delete;

  private:
    EntryGate& m_gate;
};

// One exclusive operation, for its scope.
class GateExclusive {
  public:
    explicit GateExclusive(EntryGate& gate) : m_gate(gate) { m_gate.BeginExclusive(); }
    template <typename WhileInside>
    GateExclusive(EntryGate& gate, WhileInside&& whileInside) : m_gate(gate) {
        m_gate.BeginExclusive(whileInside);
    }
    ~GateExclusive() { m_gate.EndExclusive(); }
    GateExclusive(const GateExclusive&) = delete;
    GateExclusive& operator=(const GateExclusive&) = delete;

  private:
    EntryGate& m_gate;
};
