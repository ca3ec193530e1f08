// Many calls at once, or one exclusive operation alone. Calls pass the gate
// side by side and never wait for each other here; an exclusive operation
// closes the gate to new calls, may act on the calls still inside (cancel
// what they wait for), then waits until they have left, and runs alone until
// it opens the gate again. A call that arrives while the gate is closed
// waits for it to open. Exclusive operations run one at a time.
//
// Built on a mutex and two manual-reset events, so it needs nothing that
// Windows XP lacks.
#pragma once

#include "sync.h"

class EntryGate {
  public:
    EntryGate() = default;
    EntryGate(const EntryGate&) = delete;
    EntryGate& operator=(const EntryGate&) = delete;

    void Enter();
    void Leave();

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

    Mutex m_exclusive; // held from BeginExclusive to EndExclusive
    Mutex m_state;     // m_inside and m_closed, and the events' changes with them
    Event m_open{true};
    Event m_drained{true};
    int m_inside = 0;
    bool m_closed = false;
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
