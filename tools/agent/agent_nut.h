// The agent's UPS as the network UPS protocol serves them: each UPS view
// becomes a protocol UPS with the model's variables, ups.status and
// ups.alarm, refused as stale while the model says so.
#pragma once

#include "tools/agent/agent_state.h"
#include "tools/agent/agent_ups.h"
#include "tools/nut/nut_protocol.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace agent {

// What the protocol names of a UPS that its model does not give.
struct NutIdentity {
    std::string version; // driver.version
};

// The protocol's UPS for the views: cabinet variables by their own names,
// a power module's as experimental.module.<index>.<rest>, a PDU's as
// experimental.pdu.<index>.<rest>; only values read validly, numbers as dot
// decimals; a UPS whose line never finished a cycle is not connected.
nut::UpsList NutUps(const std::vector<UpsView>& views, const NutIdentity& id);

// The protocol server's source: a list made from the store at most once a
// second, so that many clients polling cost one view per second.
class NutSource : public nut::Source {
  public:
    NutSource(const Store& store, NutIdentity id) : m_store(store), m_id(std::move(id)) {}
    std::shared_ptr<const nut::UpsList> Current() override;

  private:
    const Store& m_store;
    NutIdentity m_id;
    std::mutex m_lock;
    std::shared_ptr<const nut::UpsList> m_list;
    std::chrono::steady_clock::time_point m_made;
};

} // namespace agent
